// The manifest of an unpacked tree, written and read back.
#include "cfb_manifest.h"

#include <memory>
#include <utility>

#include "../cli.h"
#include "cfb_names.h"

namespace zyt::cfb {

namespace {

constexpr int kMaxNesting = 8;  // the document nests three deep; more is not ours
// Each value read is held until the document ends, at about a hundred
// bytes: this bounds a hostile manifest's memory to some hundreds of MiB,
// while the largest manifest pack reads (64 MiB of ours, some 540,000
// entries) holds fewer than 4 million.
constexpr size_t kMaxValues = size_t{1} << 22;

struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool negative_or_fraction = false;  // a number that is not a whole count
    uint64_t number = 0;
    std::string text;
    std::vector<Value> items;
    // An object's members: keys[i] names items[i] (a pair holding Value
    // would need Value complete where it is declared).
    std::vector<std::string> keys;
    const Value *member(std::string_view key) const;
};

const Value *Value::member(std::string_view key) const {
    for (size_t i = 0; i < keys.size() && i < items.size(); ++i)
        if (keys[i] == key) return &items[i];
    return nullptr;
}

// A strict reader of the JSON this tool writes (and any other well-formed
// document of bounded nesting).
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}
    bool document(Value &v) {
        if (!value(v, 0)) return false;
        space();
        return at_ == s_.size() || bad("text after the document");
    }
    const std::string &error() const { return error_; }

private:
    std::string_view s_;
    size_t at_ = 0;
    size_t values_ = 0;
    std::string error_;

    bool bad(const std::string &why) {
        if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
        return false;
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return bad("not JSON");
        at_ += w.size();
        return true;
    }
    bool value(Value &v, int depth) {
        if (depth > kMaxNesting) return bad("nested too deep");
        if (++values_ > kMaxValues) return bad("more than " + std::to_string(kMaxValues) + " values");
        space();
        if (at_ >= s_.size()) return bad("the document ends early");
        const char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = Value::String;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = Value::Bool;
            v.number = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') return word("null");
        return number(v);
    }
    bool object(Value &v, int depth) {
        v.kind = Value::Object;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            space();
            std::string key;
            if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return bad("a member without a name");
            space();
            if (at_ >= s_.size() || s_[at_++] != ':') return bad("':' missing");
            Value member;
            if (!value(member, depth + 1)) return false;
            v.keys.push_back(std::move(key));
            v.items.push_back(std::move(member));
            space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return bad("',' or '}' missing");
        }
    }
    bool array(Value &v, int depth) {
        v.kind = Value::Array;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            Value item;
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return bad("',' or ']' missing");
        }
    }
    bool hex4(unsigned &out) {
        out = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ >= s_.size()) return false;
            const char c = s_[at_];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            out = out * 16 + static_cast<unsigned>(d);
        }
        return true;
    }
    bool string(std::string &out) {
        ++at_;  // the opening quote
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return bad("a control character in a string");
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Written back, bytes that are not UTF-8 would come out as
                // U+FFFD: a path that no longer says what it said.
                char32_t c32;
                const size_t n = zyt_cli::decode_utf8(s_, at_ - 1, c32);
                if (n == 0) return --at_, bad("a string that is not UTF-8");
                out.append(s_.substr(at_ - 1, n));
                at_ += n - 1;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned u;
                if (!hex4(u)) return bad("a malformed \\u escape");
                char32_t c32 = u;
                if (u >= 0xD800 && u < 0xDC00 && s_.substr(at_, 2) == "\\u") {
                    const size_t back = at_;
                    at_ += 2;
                    unsigned low;
                    if (hex4(low) && low >= 0xDC00 && low < 0xE000) c32 = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    else at_ = back;
                }
                if (c32 >= 0xD800 && c32 < 0xE000) return bad("an unpaired surrogate");
                zyt_cli::put_utf8(out, c32);
                break;
            }
            default: return bad("a malformed escape");
            }
        }
        return bad("a string without its closing quote");
    }
    bool number(Value &v) {
        v.kind = Value::Number;
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') {
            v.negative_or_fraction = true;
            ++at_;
        }
        bool digits = false, overflow = false;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
            const uint64_t d = static_cast<uint64_t>(s_[at_++] - '0');
            overflow = overflow || v.number > (UINT64_MAX - d) / 10;
            v.number = v.number * 10 + d;
            digits = true;
        }
        while (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+' ||
                                   s_[at_] == '-' || (s_[at_] >= '0' && s_[at_] <= '9'))) {
            v.negative_or_fraction = true;
            ++at_;
        }
        if (!digits) return at_ = start, bad("not JSON");
        if (overflow) v.negative_or_fraction = true;
        return true;
    }
};

bool parse_guid(std::string_view text, uint8_t out[16]) {
    // The bytes in the order the text shows them, then the first three
    // groups back to little-endian.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    if (text.size() != 36) return false;
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return false;
            ++at;
        }
        unsigned byte = 0;
        for (int k = 0; k < 2; ++k, ++at) {
            const char c = text[at];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            byte = byte * 16 + static_cast<unsigned>(d);
        }
        out[kOrder[i]] = static_cast<uint8_t>(byte);
    }
    return true;
}

}  // namespace

std::string manifest_text(const std::vector<EntryMeta> &entries) {
    std::string out = "{\"zyt-cfb-manifest\": 1,\n \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryMeta &e = entries[i];
        out += std::string(i ? ",\n  " : "\n  ") + "{\"path\": \"" + json_string(e.path) + "\", \"type\": \"" + json_string(e.type) +
               "\", \"clsid\": \"" + guid_text(e.clsid) + "\", \"state\": " + std::to_string(e.state) +
               ", \"created\": " + std::to_string(e.created) + ", \"modified\": " + std::to_string(e.modified) + "}";
    }
    return out + "\n ]}\n";
}

bool parse_manifest(std::string_view text, std::vector<EntryMeta> &entries, std::string &error) {
    Value doc;
    Reader reader(text);
    if (!reader.document(doc)) {
        error = reader.error();
        return false;
    }
    const Value *version = doc.kind == Value::Object ? doc.member("zyt-cfb-manifest") : nullptr;
    if (version == nullptr || version->kind != Value::Number || version->negative_or_fraction || version->number != 1) {
        error = "not a manifest of version 1";
        return false;
    }
    const Value *list = doc.member("entries");
    if (list == nullptr || list->kind != Value::Array) {
        error = "no list of entries";
        return false;
    }
    entries.clear();
    for (size_t i = 0; i < list->items.size(); ++i) {
        const Value &item = list->items[i];
        const std::string where = "entry " + std::to_string(i) + ": ";
        const Value *path = item.member("path"), *type = item.member("type"), *clsid = item.member("clsid");
        if (item.kind != Value::Object || path == nullptr || path->kind != Value::String) {
            error = where + "no path";
            return false;
        }
        EntryMeta e;
        e.path = path->text;
        if (type != nullptr && type->kind == Value::String) e.type = type->text;
        if (clsid != nullptr && (clsid->kind != Value::String || !parse_guid(clsid->text, e.clsid))) {
            error = where + "the class id is not of the form 00000000-0000-0000-0000-000000000000";
            return false;
        }
        const std::pair<const char *, uint64_t> limits[] = {{"state", UINT32_MAX}, {"created", UINT64_MAX}, {"modified", UINT64_MAX}};
        uint64_t got[3] = {};
        for (int k = 0; k < 3; ++k) {
            const Value *v = item.member(limits[k].first);
            if (v == nullptr) continue;
            if (v->kind != Value::Number || v->negative_or_fraction || v->number > limits[k].second) {
                error = where + "'" + limits[k].first + "' is not a whole number in range";
                return false;
            }
            got[k] = v->number;
        }
        e.state = static_cast<uint32_t>(got[0]);
        e.created = got[1];
        e.modified = got[2];
        entries.push_back(std::move(e));
    }
    return true;
}

}  // namespace zyt::cfb
