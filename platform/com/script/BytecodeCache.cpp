/*
 * Keeps compiled code in a list ordered by use, guarded by one mutex. Find looks a key up and
 * moves a hit to the front. On a miss it checks a ring of recent key hashes to tell the caller
 * whether this text was missed before. Store puts a new entry at the front, and EvictOverLimit
 * drops entries from the back until the byte count fits.
 */
#include "platform/com/script/BytecodeCache.h"

#include <algorithm>
#include <functional>

namespace com::script {
namespace {

std::string KeyOf(BytecodeCache::Kind kind, std::string_view source) {
    std::string key;
    key.reserve(source.size() + 1);
    // The leading kind byte keeps a program compile and an eval compile of the same text as
    // separate entries.
    key.push_back(static_cast<char>(kind));
    key += source;
    return key;
}

}  // namespace

BytecodeCache::Lookup BytecodeCache::Find(Kind kind, std::string_view source) {
    const std::string key = KeyOf(kind, source);
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(std::string_view(key)); found != index_.end()) {
        // splice moves the node itself, so the key that index_ views stays where it is.
        order_.splice(order_.begin(), order_, found->second);
        return {found->second->bytecode, false};
    }
    const std::size_t hash = std::hash<std::string_view>{}(key);
    if (std::find(recentlySeen_.begin(), recentlySeen_.end(), hash) != recentlySeen_.end()) {
        return {nullptr, true};
    }
    // The ring holds 256 hashes and overwrites the oldest; a hash already present returns above
    // and is not added twice.
    recentlySeen_[nextSeen_] = hash;
    nextSeen_ = (nextSeen_ + 1) % recentlySeen_.size();
    return {};
}

void BytecodeCache::Store(Kind kind, std::string_view source, Bytecode bytecode) {
    std::string key = KeyOf(kind, source);
    const std::size_t size = key.size() + bytecode.size();
    // An entry bigger than the whole limit is never stored.
    if (size > byteLimit_) return;
    std::lock_guard lock(mutex_);
    if (index_.contains(key)) return;  // another thread stored it meanwhile
    order_.push_front(Entry{std::move(key), std::make_shared<const Bytecode>(std::move(bytecode))});
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += size;
    EvictOverLimit();
}

std::size_t BytecodeCache::EntryCount() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

void BytecodeCache::EvictOverLimit() {
    while (bytes_ > byteLimit_ && !order_.empty()) {
        const Entry& last = order_.back();
        bytes_ -= last.key.size() + last.bytecode->size();
        // The index entry goes before pop_back, because its key is a view into the node being
        // freed.
        index_.erase(last.key);
        order_.pop_back();
    }
}

}  // namespace com::script
