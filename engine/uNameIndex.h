// A cache of "first position of each name, without regard to case" for the
// engine's ordered collections, so lookups stay fast on long expressions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "uPlatform.h"

namespace quillet {

class TNameIndex {
public:
    // Any change other than an append (delete, clear, rename) drops the cache.
    void Invalidate() noexcept { valid_ = false; }

    void Appended(std::string_view name, int32_t position) {
        if (valid_) first_.try_emplace(platform::FoldCase(name), position);
    }

    // nameAt(i) gives the name at position i; -1 when no name matches.
    template <typename NameAt>
    int32_t Find(std::string_view name, int32_t count, NameAt nameAt) {
        if (!valid_) {
            first_.clear();
            for (int32_t i = 0; i < count; ++i) first_.try_emplace(platform::FoldCase(nameAt(i)), i);
            valid_ = true;
        }
        auto it = first_.find(platform::FoldCase(name));
        return it == first_.end() ? -1 : it->second;
    }

private:
    bool valid_ = false;
    std::unordered_map<std::string, int32_t> first_;
};

}  // namespace quillet
