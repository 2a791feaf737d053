#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace com::script {

using Bytecode = std::vector<std::uint8_t>;

// Compiled code kept per process, keyed by how the text is compiled (program or eval code) and
// the exact source text (as Duktape bytes), so that a text run again and again is compiled once:
// Duktape compiles even a one-line expression in about ten microseconds, and loads its bytecode
// in a fraction of one. Only bytecode that our own engines dumped from source they compiled ever
// goes in; nothing from outside is loaded.
//
// A text is taken in only the second time it is compiled: many texts (a value stored once) are
// run once, while the scripts and expressions of the program recur at once. Entries are dropped
// least recently used first when the cache passes its byte limit. Thread-safe.
class BytecodeCache {
public:
    static constexpr std::size_t kDefaultByteLimit = std::size_t{8} << 20;

    enum class Kind : char { Program = 'p', Eval = 'e' };

    explicit BytecodeCache(std::size_t byteLimit = kDefaultByteLimit) : byteLimit_(byteLimit) {}

    struct Lookup {
        std::shared_ptr<const Bytecode> bytecode;  // null on a miss
        bool storeWanted = false;                  // on a miss: dump and Store what you compile
    };
    Lookup Find(Kind kind, std::string_view source);
    void Store(Kind kind, std::string_view source, Bytecode bytecode);

    std::size_t EntryCount() const;

private:
    struct Entry {
        std::string key;  // the kind, then the source
        std::shared_ptr<const Bytecode> bytecode;
    };
    using Order = std::list<Entry>;  // most recently used first

    void EvictOverLimit();

    mutable std::mutex mutex_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;  // views into order_'s keys
    std::array<std::size_t, 256> recentlySeen_{};                  // hashes of missed keys
    std::size_t nextSeen_ = 0;
};

}  // namespace com::script
