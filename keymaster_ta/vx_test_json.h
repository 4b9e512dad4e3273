// A small JSON reader for the TA's test vectors: the whole text is parsed
// into a tree of values. Bounded: nesting deeper than kMaxDepth, a string
// that runs past the end, or anything that is not JSON gives an error
// instead of a tree; no read goes past the text's end.
#ifndef KEYMASTER_TA_VX_TEST_JSON_H_
#define KEYMASTER_TA_VX_TEST_JSON_H_

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vx_test {

// One node of the tree. Each type has its own field, and the accessors do not check type_: a field
// that does not belong to the type keeps its default, so str() of a number is "" and items() of an
// object is empty.
class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool is(Type t) const { return type_ == t; }
  const std::string& str() const { return str_; }
  // A double holds every whole number exactly only up to 2^53.
  double num() const { return num_; }
  bool boolean() const { return bool_; }
  const std::vector<Json>& items() const { return items_; }

  // Member of an object; a null value when absent (or not an object).
  const Json& operator[](const std::string& key) const {
    // Static, so the returned reference stays valid. It has no members itself, so lookups can be
    // chained: root["a"]["b"] is null when "a" is absent.
    static const Json kNull;
    const Json* v = Find(key);
    return v != nullptr ? *v : kNull;
  }
  // Tells an absent member from one that is present with the value null, which operator[] cannot.
  bool has(const std::string& key) const { return Find(key) != nullptr; }

  // Parses text; on failure returns false with a reason in *error.
  static bool Parse(const std::string& text, Json* out, std::string* error) {
    // The result is built in *out without clearing it first, so pass a fresh Json. After a failure
    // it may hold part of a tree.
    Parser p{text.data(), text.data() + text.size(), error};
    p.SkipSpace();
    if (!p.Value(out, 0)) return false;
    p.SkipSpace();
    // Value stops at the end of the first complete value, so "1 2" and "truex" are caught only
    // here.
    if (p.pos != p.end) return p.Fail("trailing characters");
    return true;
  }

  static bool ParseFile(const std::string& path, Json* out,
                        std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot open " + path;
      return false;
    }
    std::stringstream ss;
    // An empty file leaves the string empty, and Parse then reports "value expected".
    ss << in.rdbuf();
    return Parse(ss.str(), out, error);
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Recursive descent over [pos, end), with pos moving only forward. A failing step returns false
  // and its callers pass that up at once, so *error keeps the reason of the first failure.
  struct Parser {
    const char* pos;
    const char* end;
    std::string* error;

    bool Fail(const char* why) {
      *error = why;
      return false;
    }
    void SkipSpace() {
      while (pos != end &&
             (*pos == ' ' || *pos == '\n' || *pos == '\r' || *pos == '\t'))
        ++pos;
    }
    bool Literal(const char* word) {
      for (const char* w = word; *w != '\0'; ++w, ++pos)
        if (pos == end || *pos != *w) return Fail("bad literal");
      return true;
    }
    static int HexDigit(char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    }
    // Four hex digits give at most 0xFFFF, so three bytes are enough. For example, 0x20AC becomes
    // E2 82 AC.
    static void PutUtf8(uint32_t cp, std::string* s) {
      if (cp < 0x80) {
        s->push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    bool String(std::string* s) {
      // Relies on the caller having seen the quote at pos.
      ++pos;  // opening quote
      while (true) {
        if (pos == end) return Fail("unterminated string");
        const char c = *pos++;
        if (c == '"') return true;
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative
        // and be refused as a control character.
        if (static_cast<unsigned char>(c) < 0x20)
          return Fail("control character in string");
        if (c != '\\') {
          s->push_back(c);
          continue;
        }
        if (pos == end) return Fail("unterminated escape");
        const char e = *pos++;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            s->push_back(e);
            break;
          case 'b':
            s->push_back('\b');
            break;
          case 'f':
            s->push_back('\f');
            break;
          case 'n':
            s->push_back('\n');
            break;
          case 'r':
            s->push_back('\r');
            break;
          case 't':
            s->push_back('\t');
            break;
          case 'u': {
            // This one check covers the four reads in the loop below.
            if (end - pos < 4) return Fail("short \\u escape");
            uint32_t cp = 0;
            for (int i = 0; i < 4; ++i) {
              const int d = HexDigit(*pos++);
              if (d < 0) return Fail("bad \\u escape");
              cp = cp << 4 | static_cast<uint32_t>(d);
            }
            PutUtf8(cp, s);  // surrogate pairs stay as two code units
            break;
          }
          default:
            return Fail("bad escape");
        }
      }
    }
    bool Number(double* v) {
      const char* start = pos;
      if (pos != end && *pos == '-') ++pos;
      bool digits = false;
      while (pos != end &&
             ((*pos >= '0' && *pos <= '9') || *pos == '.' || *pos == 'e' ||
              *pos == 'E' || *pos == '+' || *pos == '-')) {
        digits = true;
        ++pos;
      }
      // The flag means that some character of the run was taken, not that it was a digit: "-"
      // fails here, while "-." gets as far as strtod and fails there.
      if (!digits) return Fail("bad number");
      // The copy holds only the scanned characters, so strtod cannot read on into the text or see
      // forms such as hex or "inf".
      const std::string text(start, pos);
      char* stop = nullptr;
      *v = strtod(text.c_str(), &stop);
      // The scan takes signs and dots anywhere. For "1-2" strtod stops at the second sign, and the
      // leftover makes it an error.
      if (stop != text.c_str() + text.size()) return Fail("bad number");
      return true;
    }
    bool Value(Json* out, int depth) {
      // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65 nested
      // arrays parse and a value inside the innermost one is refused.
      if (depth > kMaxDepth) return Fail("nesting too deep");
      if (pos == end) return Fail("value expected");
      switch (*pos) {
        case '{': {
          out->type_ = Type::kObject;
          ++pos;
          SkipSpace();
          if (pos != end && *pos == '}') {
            ++pos;
            return true;
          }
          while (true) {
            SkipSpace();
            if (pos == end || *pos != '"') return Fail("member name expected");
            std::string key;
            if (!String(&key)) return false;
            SkipSpace();
            if (pos == end || *pos != ':') return Fail("':' expected");
            ++pos;
            SkipSpace();
            Json v;
            if (!Value(&v, depth + 1)) return false;
            // Key and value are added together, and only once the value has parsed, so the same
            // index names one member in both lists.
            out->keys_.push_back(std::move(key));
            out->values_.push_back(std::move(v));
            SkipSpace();
            if (pos != end && *pos == ',') {
              ++pos;
              continue;
            }
            if (pos != end && *pos == '}') {
              ++pos;
              return true;
            }
            return Fail("',' or '}' expected");
          }
        }
        case '[': {
          out->type_ = Type::kArray;
          ++pos;
          SkipSpace();
          if (pos != end && *pos == ']') {
            ++pos;
            return true;
          }
          while (true) {
            // After a comma another value is required: "[1,]" reaches Value at the ']' and fails
            // there as a bad number.
            SkipSpace();
            Json v;
            if (!Value(&v, depth + 1)) return false;
            out->items_.push_back(std::move(v));
            SkipSpace();
            if (pos != end && *pos == ',') {
              ++pos;
              continue;
            }
            if (pos != end && *pos == ']') {
              ++pos;
              return true;
            }
            return Fail("',' or ']' expected");
          }
        }
        case '"':
          out->type_ = Type::kString;
          return String(&out->str_);
        case 't':
          out->type_ = Type::kBool;
          out->bool_ = true;
          return Literal("true");
        case 'f':
          out->type_ = Type::kBool;
          // Only the type is set here, as bool_ is already false in a fresh Json; null likewise
          // relies on the default type_.
          return Literal("false");
        case 'n':
          return Literal("null");
        default:
          out->type_ = Type::kNumber;
          return Number(&out->num_);
      }
    }
  };

  Type type_ = Type::kNull;
  bool bool_ = false;
  double num_ = 0;
  std::string str_;
  std::vector<Json> items_;
  // Object members as two parallel lists (objects are small).
  std::vector<std::string> keys_;
  std::vector<Json> values_;

  const Json* Find(const std::string& key) const {
    // A linear search in text order, so the first of two members with the same name wins. Values
    // that are not objects have no keys and give null.
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key) return &values_[i];
    return nullptr;
  }
};

}  // namespace vx_test

#endif  // KEYMASTER_TA_VX_TEST_JSON_H_
