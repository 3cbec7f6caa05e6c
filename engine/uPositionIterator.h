// Range-for over the engine's ordered collections. The walk goes by position
// and reads Count and the item afresh at every step, as the automation
// enumerators do, so a loop whose body deletes or adds members never reads
// a freed one: it ends at the current end, and a deletion at or before the
// position moves the next member under it (that one is skipped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace quillet {

// The end of every walk: reached when the position is at or past Count().
struct TPositionEnd {};

// ItemAt is the collection's accessor by position (a pointer to member).
template <typename TCollection, auto ItemAt>
class TPositionIterator {
public:
    using reference = decltype((std::declval<TCollection&>().*ItemAt)(0));
    using value_type = std::remove_cvref_t<reference>;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    TPositionIterator() = default;
    explicit TPositionIterator(TCollection& collection) noexcept : collection_(&collection) {}

    reference operator*() const { return (collection_->*ItemAt)(position_); }
    TPositionIterator& operator++() noexcept {
        ++position_;
        return *this;
    }
    void operator++(int) noexcept { ++position_; }
    bool operator==(TPositionEnd) const noexcept { return position_ >= collection_->Count(); }

private:
    TCollection* collection_ = nullptr;
    int32_t position_ = 0;
};

}  // namespace quillet
