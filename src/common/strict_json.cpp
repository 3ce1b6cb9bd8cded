/*
 * Runs nlohmann's SAX parser over a text, builds a tree from its events and gives each fault a
 * place. run_parse joins the parts: TrackingIterator marks how far the lexer has read, Handler
 * receives the events, and a sink (TreeBuilder or JsonBuilder) stores the values. The Tracker
 * stands between them, turning the read mark into offsets and positions, limiting the nesting and
 * wording the errors. Handler must report keys, values and brackets to the Tracker as they come,
 * because the place of a later fault is sought from the end of the last one.
 */
#include "common/strict_json.hpp"

#include "common/json_object_filler.hpp"

#include <cstring>
#include <iterator>
#include <utility>

namespace pelk::strict_json {

std::string located(std::string message, Position where) {
  if (!where.known()) return message;
  return message + " at line " + std::to_string(where.line) + " column " +
         std::to_string(where.column);
}

Value::Value(nlohmann::json scalar) : leaf_(std::move(scalar)) {}

Kind Value::kind() const {
  switch (leaf_.type()) {
    case nlohmann::json::value_t::boolean: return Kind::Boolean;
    case nlohmann::json::value_t::number_unsigned: return Kind::Unsigned;
    case nlohmann::json::value_t::number_integer:
      // A nlohmann value made from a plain int such as 5 has this type without being negative, so
      // the sign decides and not the stored type.
      return leaf_.get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
    case nlohmann::json::value_t::number_float: return Kind::Float;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

// Builds a Value tree from the parse events.
class TreeBuilder {
 public:
  template <typename T>
  void scalar(T&& value, Position end) {
    Value& slot = place();
    slot.leaf_ = nlohmann::json(std::forward<T>(value));
    // Only the end of a scalar is tracked, so both places are the same.
    slot.begin_ = slot.end_ = end;
  }
  void start(bool array, Position begin) {
    Value& slot = place();
    slot.leaf_ = array ? nlohmann::json::array() : nlohmann::json::object();
    slot.begin_ = begin;
    stack_.push_back(&slot);
  }
  void key(std::string key, Position where) {
    // The member goes in with a null value, which the next scalar or start event fills through
    // place(). No lookup is made, so a repeated key stays as a second member.
    stack_.back()->members_.push_back({std::move(key), where, Value{}});
  }
  void finish(Position end) {
    stack_.back()->end_ = end;
    stack_.pop_back();
  }
  Value take() { return std::move(root_); }

 private:
  // Only the open containers are on the stack, and a container grows only while it is the
  // innermost one, so the pointers stay valid.
  Value& place() {
    if (stack_.empty()) return root_;
    Value* top = stack_.back();
    if (top->is_array()) return top->items_.emplace_back();
    return top->members_.back().value;
  }

  Value root_;
  std::vector<Value*> stack_;
};

namespace {

// Builds a nlohmann tree from the parse events; a repeated key overwrites its earlier value.
template <typename J>
class JsonBuilder {
 public:
  // The position is dropped, as a nlohmann tree has no room for it; the parameter keeps the
  // interface that Handler expects of a sink.
  template <typename T>
  void scalar(T&& value, Position) {
    place() = J(std::forward<T>(value));
  }
  void start(bool array, Position) {
    J& slot = place();
    slot = array ? J::array() : J::object();
    stack_.push_back({&slot, JsonObjectFiller<J>(slot)});
  }
  // Keeps the slot for the value that follows. A nested object overwrites pending_, but by then
  // the outer slot has been handed out, and the next outer member sets it again with its own key
  // event.
  void key(std::string key, Position) { pending_ = &stack_.back().members.slot(std::move(key)); }
  void finish(Position) { stack_.pop_back(); }
  J take() { return std::move(root_); }

 private:
  struct Frame {
    J* json;
    JsonObjectFiller<J> members;  // used when json is an object
  };

  J& place() {
    if (stack_.empty()) return root_;
    J* top = stack_.back().json;
    if (top->is_array()) {
      top->push_back(J());
      return top->back();
    }
    return *pending_;
  }

  J root_;
  std::vector<Frame> stack_;
  J* pending_ = nullptr;
};

// Feeds the text to nlohmann's lexer and records how far it has read, so that events can be
// given their place in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share one mark, so it follows the reading whichever copy the parser advances.
  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Our wording for a fault the lexer found inside one token ("invalid escape", "EOF while
// parsing a string", "expected ident" for a misspelt true, false or null).
// `after_unicode_escape`: the fault came right after a complete "\uXXXX".
std::string lexer_fault(std::string_view message, bool at_eof, char first,
                        bool after_unicode_escape) {
  // The end of the text is tested before the finer cases, because a string cut off within an
  // escape gets the lexer's message about that escape.
  if (contains(message, "invalid string")) {
    if (at_eof) return "EOF while parsing a string";
    if (contains(message, "control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (contains(message, "surrogate")) {
      return after_unicode_escape ? "lone leading surrogate in hex escape"
                                  : "unexpected end of hex escape";
    }
    if (contains(message, "UTF-8")) return "invalid unicode code point";
    return "invalid escape";
  }
  if (at_eof) return "EOF while parsing a value";
  if (contains(message, "invalid number")) return "invalid number";
  // The lexer also calls a stray character such as x an invalid literal; only a token that starts
  // like true, false or null is worded as a misspelt word.
  if (contains(message, "invalid literal") && (first == 't' || first == 'f' || first == 'n')) {
    return "expected ident";
  }
  return "expected value";
}

// Where the parse stands: the text, how far the lexer has read, the open containers and the
// end of the last value or key. Turns the lexer's and parser's faults into our texts.
class Tracker {
 public:
  Tracker(std::string_view text, const ParseOptions& options)
      : text_(text), options_(options), furthest_(text.data()) {}

  // The iterators write through this address, so the Tracker must stay where it is while the parse
  // runs.
  const char** furthest() { return &furthest_; }
  std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }
  const std::string& error() const { return error_; }
  // Returns false so that a caller can pass it straight on: a SAX event that returns false stops
  // nlohmann's parse.
  bool fail(std::string message, std::size_t offset) {
    error_ = located(std::move(message), position_at(offset));
    return false;
  }

  Position position_at(std::size_t offset) {
    if (offset < scanned_) {
      if (offset >= line_start_) return make_position(line_, offset - line_start_);
      return recount(offset);
    }
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return make_position(line_, offset - line_start_);
  }

  std::size_t skip_blanks(std::size_t offset) const {
    while (offset < text_.size() && is_blank(text_[offset])) ++offset;
    return offset;
  }

  // End of a number whose text is `raw`. The lexer reads one character past a number unless
  // the number ends the text.
  std::size_t number_end(std::string_view raw) const {
    // For "[12]" the lexer has read 4 bytes, the bracket included, so the number ends at 3; for
    // "12" alone it ends at 2. In "00" the first zero is the number and the second is the
    // character read past it. The text still ends with "0", but the number character before that
    // shows it is not this number's end, so the result is 1.
    const std::size_t read = consumed();
    const bool ends_text =
        read == text_.size() && text_.ends_with(raw) &&
        (read == raw.size() || !is_number_char(text_[read - raw.size() - 1]));
    return ends_text ? read : read - 1;
  }

  // A zero followed by a digit ("01") is a malformed number, not a number and more text.
  bool check_leading_zero(std::string_view raw, std::size_t end) {
    // For "01" the number is 0 with end 1, and the fault is placed at the digit, column 2.
    if ((raw == "0" || raw == "-0") && end < text_.size() && is_digit(text_[end])) {
      return fail("invalid number", end + 1);
    }
    return true;
  }

  // Runs when the bracket has just been read. With a limit of 127 the 128th open container is
  // refused at its bracket. Moving last_end_ past the bracket lets a fault before the first
  // element be found from there.
  bool open(bool array) {
    if (frames_.size() >= options_.max_nesting) {
      return fail("recursion limit exceeded", consumed());
    }
    frames_.push_back({array, 0});
    last_end_ = consumed();
    return true;
  }
  void close() { frames_.pop_back(); }
  void keyed(std::size_t end) {
    ++frames_.back().count;
    last_end_ = end;
  }
  // Array elements are counted here once complete, while object members are counted by keyed(), so
  // a value inside an object adds nothing.
  void value_done(std::size_t end) {
    last_end_ = end;
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
  }

  // After the root value: only blanks may follow.
  bool check_trailing() {
    // Starts from last_end_ and not from the read mark, because after a number the lexer may
    // already have taken the character that follows.
    const std::size_t rest = skip_blanks(last_end_);
    if (rest < text_.size()) return fail("trailing characters", rest + 1);
    return true;
  }

  bool syntax_error(std::size_t byte, const nlohmann::json::exception& ex) {
    const std::string_view what = ex.what();
    // Id 406 is nlohmann's error for a number too large for a double, such as 1e999. Its message
    // names no parse context, so it is handled before the message is taken apart.
    if (ex.id == 406) return fail("number out of range", std::min(byte, text_.size()));
    const auto context_at = what.find("while parsing ");
    const auto detail_at = what.find(" - ");
    if (context_at == std::string_view::npos || detail_at == std::string_view::npos ||
        detail_at < context_at) {
      return fail("expected value", std::min(byte, text_.size()));  // not a parser message
    }
    // A parser message holds "while parsing object key - invalid literal; last read: 'x'".
    // Skipping the 14 characters of "while parsing " leaves the context "object key", and skipping
    // the 3 of " - " leaves the detail.
    const std::string_view context =
        what.substr(context_at + 14, detail_at - (context_at + 14));
    const std::string_view detail = what.substr(detail_at + 3);
    const auto last_read = detail.find("; last read: ");
    const std::size_t start = token_start(context);
    const bool at_end = start >= text_.size();
    const char first = at_end ? '\0' : text_[start];
    // A broken token is worded by what the lexer found in it only where a value, or a key that
    // opens with a quote, was due. Elsewhere what counts is which character stands in place of the
    // expected one.
    const bool inside_token = context == "value" || (context == "object key" && first == '"');
    if (inside_token && last_read != std::string_view::npos) {
      // nlohmann counts the end of the text as one more character read, so there the byte count is
      // one above the size and must be brought back.
      const bool at_eof = byte > text_.size();
      return fail(lexer_fault(detail.substr(0, last_read), at_eof, first,
                              follows_unicode_escape(byte)),
                  at_eof ? text_.size() : byte);
    }
    if (at_end) return fail(eof_message(context), text_.size());
    // Offsets count bytes up to and including the offending one, hence the + 1.
    return fail(unexpected_message(context, first), start + 1);
  }

 private:
  struct Frame {
    bool array;
    std::size_t count;  // elements of an array, keys of an object
  };

  static Position make_position(std::size_t line, std::size_t column) {
    return {static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)};
  }

  // Leaves the running line count untouched, so later forward steps of position_at() go on from
  // where they were.
  Position recount(std::size_t offset) const {
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') ++line, start = i + 1;
    }
    return make_position(line, offset - start);
  }

  bool follows_unicode_escape(std::size_t offset) const {
    if (offset < 6 || offset > text_.size()) return false;
    const std::string_view escape = text_.substr(offset - 6, 6);
    return escape.starts_with("\\u") &&
           escape.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }

  bool in_array() const { return !frames_.empty() && frames_.back().array; }
  std::size_t count() const { return frames_.empty() ? 0 : frames_.back().count; }

  // First character of the token the parser refused: after the last value or key and, where
  // the parser has already taken one, after the "," or ":" that follows it.
  std::size_t token_start(std::string_view context) const {
    std::size_t at = skip_blanks(last_end_);
    // In "[1,]" one element is counted, so the comma is stepped over and the refused token is the
    // bracket at column 4. In "[,1]" nothing is counted yet, so the comma itself is the refused
    // token, at column 2.
    const bool separator_taken =
        (context == "value" && !frames_.empty() && (!in_array() || count() > 0)) ||
        (context == "object key" && count() > 0);
    if (separator_taken && at < text_.size() && (text_[at] == ',' || text_[at] == ':')) {
      at = skip_blanks(at + 1);
    }
    return at;
  }

  std::string eof_message(std::string_view context) const {
    if (context == "array") return "EOF while parsing a list";
    if (context == "object" || context == "object separator") return "EOF while parsing an object";
    if (context == "object key") {
      return count() == 0 ? "EOF while parsing an object" : "EOF while parsing a value";
    }
    // The count tells "[", a list cut off before its first element, from "[1,", where a value is
    // missing after the comma.
    if (in_array() && count() == 0) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }

  std::string unexpected_message(std::string_view context, char first) const {
    if (context == "array") return "expected `,` or `]`";
    if (context == "object") return "expected `,` or `}`";
    if (context == "object separator") return "expected `:`";
    if (context == "object key") return first == '}' ? "trailing comma" : "key must be a string";
    if (first == ']' && in_array() && count() > 0) return "trailing comma";
    return "expected value";
  }

  std::string_view text_;
  ParseOptions options_;
  const char* furthest_;
  std::vector<Frame> frames_;
  // Offset just after the last value, key or opening bracket.
  std::size_t last_end_ = 0;
  // line_ and line_start_ describe the text at this offset, so the three must move together.
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string error_;
};

// nlohmann's SAX interface: hands every value to the sink with its place.
template <typename Sink>
class Handler {
 public:
  Handler(Tracker& tracker, Sink& sink) : tracker_(tracker), sink_(sink) {}

  // Literals and strings end with a character of their own, so the read mark is exactly their end;
  // numbers need number_end().
  bool null() { return scalar(nullptr, tracker_.consumed()); }
  bool boolean(bool value) { return scalar(value, tracker_.consumed()); }
  // The digits made here equal the written ones, since a JSON integer has no leading zeros or plus
  // sign. number_end() relies on that when it compares them with the text.
  bool number_unsigned(std::uint64_t value) { return number(value, std::to_string(value)); }
  bool number_integer(std::int64_t value) {
    // The lexer gives non-negative integers as unsigned, so a signed zero was written "-0".
    if (value == 0) return number(-0.0, "-0");
    return number(value, std::to_string(value));
  }
  bool number_float(double value, const std::string& raw) { return number(value, raw); }
  bool string(std::string& value) { return scalar(std::move(value), tracker_.consumed()); }
  // Raised only for nlohmann's binary formats, not for JSON text.
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool key(std::string& key) {
    const std::size_t end = tracker_.consumed();
    // The sink gets the place after the blanks, the Tracker the bare end of the key. In {"a" :1}
    // these are offsets 5 and 4.
    sink_.key(std::move(key), tracker_.position_at(tracker_.skip_blanks(end)));
    tracker_.keyed(end);
    return true;
  }
  bool end_object() { return finish(); }
  bool end_array() { return finish(); }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::json::exception& ex) {
    return tracker_.syntax_error(byte, ex);
  }

 private:
  template <typename T>
  bool scalar(T&& value, std::size_t end) {
    sink_.scalar(std::forward<T>(value), tracker_.position_at(end));
    tracker_.value_done(end);
    return true;
  }
  template <typename T>
  bool number(T value, std::string_view raw) {
    const std::size_t end = tracker_.number_end(raw);
    // The check comes first, so a malformed number never reaches the sink.
    return tracker_.check_leading_zero(raw, end) && scalar(value, end);
  }
  bool start(bool array) {
    if (!tracker_.open(array)) return false;
    // One byte back is the offset before the bracket, so a bracket that opens a line has column 0.
    sink_.start(array, tracker_.position_at(tracker_.consumed() - 1));
    return true;
  }
  bool finish() {
    const std::size_t end = tracker_.consumed();
    // The frame must go before value_done(), which then counts the closed container as an element
    // of its parent array.
    tracker_.close();
    sink_.finish(tracker_.position_at(end));
    tracker_.value_done(end);
    return true;
  }

  Tracker& tracker_;
  Sink& sink_;
};

template <typename Sink>
Status run_parse(std::string_view text, const ParseOptions& options, Sink& sink) {
  Tracker tracker(text, options);
  // nlohmann skips a byte-order mark; we refuse it like any other stray character.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(located("expected value", {1, 1}));
  Handler<Sink> handler(tracker, sink);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // Without strict mode nlohmann stops after the root value and leaves what follows to
  // check_trailing(), which gives it our wording and place.
  const bool parsed = nlohmann::json::sax_parse(
      TrackingIterator(begin, tracker.furthest()), TrackingIterator(end, tracker.furthest()),
      &handler, nlohmann::json::input_format_t::json, /*strict=*/false);
  if (!parsed || !tracker.check_trailing()) return fail(tracker.error());
  return ok_status();
}

}  // namespace

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  TreeBuilder builder;
  PELK_TRY_STATUS(run_parse(text, options, builder));
  return builder.take();
}

template <typename J>
Result<J> parse_as(std::string_view text, const ParseOptions& options) {
  JsonBuilder<J> builder;
  PELK_TRY_STATUS(run_parse(text, options, builder));
  return builder.take();
}

// The template body is in this source file and the header declares these two instances extern, so
// a further tree type needs a line in both places.
template Result<nlohmann::json> parse_as<nlohmann::json>(std::string_view, const ParseOptions&);
template Result<nlohmann::ordered_json> parse_as<nlohmann::ordered_json>(std::string_view,
                                                                         const ParseOptions&);

}  // namespace pelk::strict_json
