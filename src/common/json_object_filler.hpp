#pragma once
// Fills one nlohmann object member by member in time linear in its size. An ordered object
// (nlohmann::ordered_json) finds a key by walking its members, so building one of n members
// with operator[] takes n²/2 comparisons: 80,000 members took seconds. The filler keeps a hash
// index of the keys once the object has more than a few members. A key given again replaces
// the value in its first place, as operator[] does.
//
// Threads: a filler and its object belong to one thread.

#include <cstddef>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

namespace pelk {

template <typename J>
class JsonObjectFiller {
 public:
  /// `object` must be a JSON object and outlive the filler; it is grown only through slot().
  explicit JsonObjectFiller(J& object) : object_(&object) {}

  /// The value of `key`: a new null member at the end, or the existing member's value.
  J& slot(std::string key) {
    if constexpr (!std::is_same_v<J, nlohmann::ordered_json>) {
      return (*object_)[std::move(key)];
    } else {
      auto& members = object_->template get_ref<typename J::object_t&>();
      if (members.size() < kIndexFrom) {
        for (auto& member : members) {
          if (member.first == key) return member.second;
        }
      } else {
        if (index_.empty()) {
          for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members.begin()[i].first, i);
        }
        const auto [at, added] = index_.emplace(key, members.size());
        if (!added) return members.begin()[at->second].second;
      }
      members.emplace_back(std::move(key), J());
      return members.back().second;
    }
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  J* object_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pelk
