#pragma once
// The store's records in the order the list shows them, as pointers into
// storage that a list only shares: a scan that publishes a growing list
// hands out a new order of the same records each time instead of a copy of
// every record so far. The records never move while any list holds them.

#include "Index/MessageRecord.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace bx {

class RecordList {
public:
  class const_iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MessageRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const MessageRecord*;
    using reference = const MessageRecord&;

    const_iterator() = default;
    explicit const_iterator(std::vector<const MessageRecord*>::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return *it_; }
    reference operator[](difference_type n) const { return *it_[n]; }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++it_; return t; }
    const_iterator& operator--() { --it_; return *this; }
    const_iterator operator--(int) { auto t = *this; --it_; return t; }
    const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.it_ <=> b.it_; }

  private:
    std::vector<const MessageRecord*>::const_iterator it_;
  };
  using iterator = const_iterator;
  using value_type = MessageRecord;
  using size_type = std::size_t;

  RecordList() = default;
  // `order` points into what `owner` keeps alive.
  RecordList(std::vector<const MessageRecord*> order, std::shared_ptr<const void> owner)
      : order_(std::move(order)), owner_(std::move(owner)) {}

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const MessageRecord& operator[](std::size_t i) const { return *order_[i]; }
  const MessageRecord& front() const { return *order_.front(); }
  const MessageRecord& back() const { return *order_.back(); }
  const_iterator begin() const { return const_iterator(order_.begin()); }
  const_iterator end() const { return const_iterator(order_.end()); }

  const std::vector<const MessageRecord*>& pointers() const { return order_; }

private:
  std::vector<const MessageRecord*> order_;
  std::shared_ptr<const void> owner_;
};

}  // namespace bx
