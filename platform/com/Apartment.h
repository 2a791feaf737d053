#pragma once

// Per-thread apartments. Every thread that uses components calls these in balanced pairs;
// creating a component on a thread without an apartment fails.
void ComInitialize();
void ComUninitialize();

namespace com {
bool HasApartment();
}

namespace com {

// An apartment for the life of a scope on the constructing thread.
class ApartmentScope {
public:
    ApartmentScope() { ComInitialize(); }
    ~ApartmentScope() { ComUninitialize(); }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
};

}  // namespace com
