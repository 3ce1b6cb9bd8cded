#include "common/bounded_json.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/json_object_filler.hpp"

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
  bool end_object() { return close(); }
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
    stack_.push_back({&slot, JsonObjectFiller<Json>(slot)});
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
    return top.members.slot(std::move(key_));
  }

  struct Frame {
    Json* json;
    JsonObjectFiller<Json> members;  // used when json is an object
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
