/*
 * Defines FUZZ_CHECK for every fuzz target: when the condition is false it prints the condition's
 * source text, the given value as text, and the file and line to stderr, then aborts so the fuzzer
 * keeps that input.
 */
#pragma once

// What every target shares: a check that stops the run with the input's story.

#include <QString>
#include <cstdio>
#include <cstdlib>

// The do/while(false) wrapper makes the macro a single statement, so it can follow an unbraced if,
// as the targets use it.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed: %s (%s) at %s:%d\n", #condition,                   \
                         qPrintable(QString(what)), __FILE__, __LINE__);                           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
