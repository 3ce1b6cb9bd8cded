#include "catalog/catalog_document.hpp"

#include <algorithm>
#include <vector>

#include "common/strict_json.hpp"

namespace pelk {
namespace {

constexpr std::size_t kMaxNesting = 127;

// Builds the value straight from nlohmann's parse events, sorting each object's members when
// it closes. This is the fast road of every get_device_catalog call; a text it refuses is
// parsed again by the strict reader, whose message is the one reported.
class SortedBuilder {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  // Non-negative integers arrive as unsigned, so a signed zero was written "-0"; the strict
  // reader keeps that as the float -0.0, and so does this one.
  bool number_integer(std::int64_t value) { return put(value == 0 ? Json(-0.0) : Json(value)); }
  bool number_unsigned(std::uint64_t value) { return put(Json(value)); }
  bool number_float(double value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool key(std::string& key) {
    frames_[depth_ - 1].key = std::move(key);
    return true;
  }
  bool end_object() { return put_closed(close_object()); }
  bool end_array() { return put_closed(close_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    bool array = false;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    std::string key;
  };

  bool open(bool array) {
    if (depth_ >= kMaxNesting) return false;
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.array = array;
    frame.items.clear();
    frame.members.clear();
    return true;
  }

  bool put(Json value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = frames_[depth_ - 1];
    if (frame.array) {
      frame.items.push_back(std::move(value));
    } else {
      frame.members.emplace_back(std::move(frame.key), std::move(value));
    }
    return true;
  }

  bool put_closed(Json value) {
    --depth_;
    return put(std::move(value));
  }

  Json close_array() {
    Json out(Json::value_t::array);
    out.get_ref<Json::array_t&>() = std::move(frames_[depth_ - 1].items);
    return out;
  }

  Json close_object() {
    auto& members = frames_[depth_ - 1].members;
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out(Json::value_t::object);
    // Members are sorted and unique before they go in, so the map's own duplicate search
    // is not needed: append through its vector.
    auto& map = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    map.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const bool repeated_later = i + 1 < members.size() && members[i + 1].first == members[i].first;
      if (!repeated_later) map.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    return out;
  }

  Json root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Json> parse_catalog_document(std::string_view document) {
  // nlohmann skips a byte-order mark; the document format has none, so it goes to the strict road.
  if (!document.starts_with("\xEF\xBB\xBF")) {
    SortedBuilder builder;
    if (Json::sax_parse(document.data(), document.data() + document.size(), &builder)) return builder.take();
  }
  auto strict = strict_json::parse_as<nlohmann::json>(document, {kMaxNesting});
  if (!strict) return std::move(strict).take_error();
  return fail("unreadable JSON document");  // both readers agree on what they accept
}

}  // namespace pelk
