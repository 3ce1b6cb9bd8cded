#include "common/bounded_json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pelk {
namespace {

// nlohmann's SAX interface: builds the tree down to the bound and skips what lies deeper.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(std::int64_t value) { return scalar(value); }
  bool number_unsigned(std::uint64_t value) { return scalar(value); }
  bool number_float(double value, const std::string&) { return scalar(value); }
  bool string(std::string& value) { return scalar(std::move(value)); }
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& key) {
    if (skipped_ == 0) key_ = std::move(key);
    return true;
  }
  bool end_object() {
    if (skipped_ == 0 && stack_.back().repeated) give_repeats_their_last_value(*stack_.back().json);
    return close();
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  BoundedJson take() { return {std::move(root_), too_deep_}; }

 private:
  template <typename T>
  bool scalar(T&& value) {
    if (skipped_ == 0) place() = Json(std::forward<T>(value));
    return true;
  }
  bool open(Json empty) {
    if (skipped_ > 0 || stack_.size() >= max_nesting_) {
      if (skipped_ == 0) place() = nullptr;
      ++skipped_;
      too_deep_ = true;
      return true;
    }
    Json& slot = place();
    slot = std::move(empty);
    stack_.push_back({&slot, {}, false});
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      stack_.pop_back();
    }
    return true;
  }
  // Where the next value goes. Only the innermost open container grows, so the pointers to
  // the outer ones stay valid.
  Json& place() {
    if (stack_.empty()) return root_;
    Frame& top = stack_.back();
    if (top.json->is_array()) {
      top.json->push_back(nullptr);
      return top.json->back();
    }
    if (!top.keys.insert(key_).second) top.repeated = true;
    auto& members = top.json->get_ref<Json::object_t&>();
    members.emplace_back(std::move(key_), Json());
    return members.back().second;
  }

  // Every member of a repeated key takes the key's last value, so that a lookup by key finds
  // the value a parse that keeps one member per key would keep.
  static void give_repeats_their_last_value(Json& object) {
    auto& members = object.get_ref<Json::object_t&>();
    const auto member = [&](std::size_t i) -> auto& { return members.begin()[static_cast<std::ptrdiff_t>(i)]; };
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) last[member(i).first] = i;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::size_t at = last[member(i).first];
      if (at != i) member(i).second = member(at).second;
    }
  }

  struct Frame {
    Json* json;
    std::unordered_set<std::string> keys;  // of an object, to notice a repeated key
    bool repeated;
  };

  std::size_t max_nesting_;
  Json root_;
  std::vector<Frame> stack_;
  std::string key_;
  std::size_t skipped_ = 0;  // containers open below the bound
  bool too_deep_ = false;
};

}  // namespace

std::optional<BoundedJson> parse_bounded_json(std::string_view text, std::size_t max_nesting) {
  BoundedBuilder builder(max_nesting);
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return builder.take();
}

}  // namespace pelk
