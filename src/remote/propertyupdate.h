#pragma once

#include <utility>

// A property's setter: stores value when it differs, then runs notify (which emits the
// change signal). Returns whether it changed.
template <typename T, typename Notify>
bool updateProperty(T& field, const T& value, Notify&& notify) {
    if (field == value)
        return false;
    field = value;
    std::forward<Notify>(notify)();
    return true;
}
