#pragma once

#include <QString>

// Why a file cannot be made at path, in words, from what its folder shows (not a folder,
// read-only, a full disk); "" when the folder shows nothing wrong.
QString fileCreationProblem(const QString& path);
