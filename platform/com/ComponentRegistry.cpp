/*
 * Keeps one process-wide table that maps ProgIDs to factories, and creates components from it.
 * Registration and lookup share one mutex. Names are folded to ASCII lower case on both sides, so
 * a lookup ignores case.
 */
#include "platform/com/ComponentRegistry.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/com/Apartment.h"
#include "text/core/AsciiCase.h"

namespace com {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ComponentFactory> factories;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterComponent(std::string_view progId, ComponentFactory factory) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering a name again replaces its factory.
    registry.factories[text::ToLowerAscii(progId)] = std::move(factory);
}

ObjectPtr CreateComponent(std::string_view progId) {
    // A thread without an apartment gets null before the table is read.
    if (!HasApartment()) return nullptr;
    ComponentFactory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto found = registry.factories.find(text::ToLowerAscii(progId));
        if (found == registry.factories.end()) return nullptr;
        // The factory is copied out so that it runs after the lock is released; a factory that
        // registers or creates another component does not deadlock.
        factory = found->second;
    }
    try {
        return factory();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace com
