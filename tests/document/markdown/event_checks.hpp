// Shared helpers for the Markdown tests: event lookups and the structural invariants every
// parse must keep.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::markdown::testing {

// Start events of `kind`, in document order.
inline std::vector<const Event*> starts_of(const std::vector<Event>& events, TagKind kind) {
  // The pointers lead into the caller's vector and hold as long as it does. A caller that passes a
  // temporary may use the count but must not follow the pointers afterwards.
  std::vector<const Event*> found;
  for (const Event& event : events) {
    if (event.kind == EventKind::Start && event.tag.kind == kind) {
      found.push_back(&event);
    }
  }
  return found;
}

// Ranges are half-open byte offsets, so [10, 14) gives four bytes. A start beyond the text makes
// substr throw.
inline std::string_view source_of(std::string_view text, const Event& event) {
  return text.substr(event.range.start, event.range.end - event.range.start);
}

// Ranges inside the text, Start/End paired with equal tags and ranges, children inside parents.
inline ::testing::AssertionResult events_are_well_formed(std::string_view text,
                                                         const std::vector<Event>& events) {
  // Works as a stack of the Start events not yet closed, innermost last.
  std::vector<const Event*> open;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    // An empty range and one that ends exactly at the end of the text are both allowed.
    if (event.range.start > event.range.end || event.range.end > text.size()) {
      return ::testing::AssertionFailure()
             << "event " << i << " range [" << event.range.start << ", " << event.range.end
             << ") outside text of " << text.size();
    }
    // Comparing with the innermost open element is enough, since that one was itself checked
    // against its own parent. An End is checked here before it is popped, so its parent is its own
    // Start.
    if (!open.empty()) {
      const SourceRange parent = open.back()->range;
      if (event.range.start < parent.start || event.range.end > parent.end) {
        return ::testing::AssertionFailure()
               << "event " << i << " [" << event.range.start << ", " << event.range.end
               << ") escapes its parent [" << parent.start << ", " << parent.end << ")";
      }
    }
    if (event.kind == EventKind::Start) {
      open.push_back(&event);
    } else if (event.kind == EventKind::End) {
      if (open.empty()) {
        return ::testing::AssertionFailure() << "event " << i << " ends nothing";
      }
      // An End has to repeat the full range of its Start, not just the closing position.
      if (!(open.back()->tag == event.tag) || !(open.back()->range == event.range)) {
        return ::testing::AssertionFailure() << "event " << i << " does not match its Start";
      }
      open.pop_back();
    }
  }
  if (!open.empty()) {
    return ::testing::AssertionFailure() << open.size() << " elements left open";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessarine::markdown::testing
