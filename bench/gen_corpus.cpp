// Writes a benchmark document of a given kind and approximate size to
// standard output.
//
//   gen_corpus KIND SIZE [--count FILE] [--seed N]
//
// KIND is one of
//   strings  a timeline of statuses: long texts full of escapes, raw UTF-8
//            and \u escapes (surrogate pairs too), URLs, nested user objects
//   objects  an event catalogue: objects keyed by numeric member names, many
//            small objects, short strings, nulls, small integers, id arrays
//   numbers  a GeoJSON feature collection: polygon and multipolygon rings,
//            deep arrays of decimals
//   lines    JSON Lines: the timeline's statuses, one compact text a line
//   lines-array  the same lines as the elements of one array, each element
//            on its line ("[" before the first, "," after each but the last)
// SIZE is a byte count with an optional K, M or G suffix (powers of 1024).
// The document stops at the first item boundary past SIZE, so it is a few
// kilobytes longer at most. --count FILE writes there the number of values
// in the document (objects and arrays included), which is the number of
// records the flattener must print.
//
// --seed N (default 0) makes another document of the same kind, for
// training or checking on inputs other than the benchmark's own.
//
// The output depends on KIND, SIZE and N alone: the pseudo-random numbers
// come from a fixed-seed generator written here and are drawn in an order
// the language fixes (in statements of their own or in braced lists, never
// two in the arguments of one call), and every number is formatted with
// integer arithmetic, so any compiler and library give the same bytes.
// The depth is bounded and so is every string, whatever SIZE is, and the
// bytes go straight to standard output as they are made: a document of any
// size can be piped into the program under test without being stored.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Set from --seed: 0 for the benchmark's documents.
std::uint64_t seed_variant = 0;

// splitmix64: tiny, fast, and the same sequence everywhere.
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for n far below 2^32.
    std::uint64_t below(std::uint64_t n) { return (next() >> 32) % n; }
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

[[noreturn]] void fail_write() {
    std::fprintf(stderr, "gen_corpus: write error: %s\n", std::strerror(errno));
    std::exit(1);
}

// A JSON text writer that keeps the commas, the optional indentation and
// the count of values right, so that the document builders below read as
// the shape of the document.
class Json {
public:
    explicit Json(int indent) : indent_(indent) {}
    ~Json() { flush(); }

    std::uint64_t bytes() const { return total_; }
    std::uint64_t values() const { return values_; }

    void flush() {
        if (used_ && std::fwrite(buffer_, 1, used_, stdout) != used_) fail_write();
        used_ = 0;
    }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(const char* name) { key(name, std::strlen(name)); }
    void key(const char* name, std::size_t length) {
        separate();
        put('"');
        put(name, length);
        put('"');
        put(':');
        if (indent_) put(' ');
        after_key_ = true;
    }
    // A member name that is a decimal number, as catalogue files key by id.
    void key(std::uint64_t id) {
        char digits[24];
        std::size_t n = format_u64(digits, id);
        key(digits, n);
    }

    // A string whose bytes are already valid JSON string text.
    void string(const char* text) { string(text, std::strlen(text)); }
    void string(const std::string& text) { string(text.data(), text.size()); }
    void string(const char* text, std::size_t length) {
        value();
        put('"');
        put(text, length);
        put('"');
    }
    void number(std::uint64_t v) {
        value();
        char digits[24];
        put(digits, format_u64(digits, v));
    }
    void number(std::int64_t v) {
        value();
        if (v < 0) {
            put('-');
            v = -v;
        }
        char digits[24];
        put(digits, format_u64(digits, static_cast<std::uint64_t>(v)));
    }
    void number(int v) { number(static_cast<std::int64_t>(v)); }
    void numbers(std::initializer_list<std::int64_t> list) {
        begin_array();
        for (std::int64_t v : list) number(v);
        end_array();
    }
    // units / 10^places, written with at most places fraction digits and
    // no trailing zeros (but at least one fraction digit).
    void decimal(std::int64_t units, int places) {
        value();
        write_decimal(units, places);
    }
    // A number already formatted (exponents and other forms).
    void number_text(const char* text) {
        value();
        put(text, std::strlen(text));
    }
    void boolean(bool b) {
        value();
        if (b)
            put("true", 4);
        else
            put("false", 5);
    }
    void null() {
        value();
        put("null", 4);
    }

    void put_raw(const char* text, std::size_t length) { put(text, length); }

private:
    static constexpr int MAX_DEPTH = 64;
    static constexpr std::size_t BUFFER_SIZE = 1 << 16;

    void write_decimal(std::int64_t units, int places) {
        if (units < 0) {
            put('-');
            units = -units;
        }
        std::uint64_t scale = 1;
        for (int i = 0; i < places; ++i) scale *= 10;
        std::uint64_t u = static_cast<std::uint64_t>(units);
        char digits[24];
        put(digits, format_u64(digits, u / scale));
        put('.');
        std::uint64_t fraction = u % scale;
        int keep = places;
        while (keep > 1 && fraction % 10 == 0) {
            fraction /= 10;
            --keep;
        }
        char text[24];
        for (int i = keep - 1; i >= 0; --i) {
            text[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        put(text, static_cast<std::size_t>(keep));
    }

    static std::size_t format_u64(char* out, std::uint64_t v) {
        char reversed[24];
        std::size_t n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
        return n;
    }

    void put(char c) {
        if (used_ == BUFFER_SIZE) flush();
        buffer_[used_++] = c;
        ++total_;
    }
    void put(const char* text, std::size_t length) {
        if (length > BUFFER_SIZE - used_) {
            flush();
            if (length > BUFFER_SIZE) {
                if (std::fwrite(text, 1, length, stdout) != length) fail_write();
                total_ += length;
                return;
            }
        }
        std::memcpy(buffer_ + used_, text, length);
        used_ += length;
        total_ += length;
    }
    void newline(int depth) {
        put('\n');
        for (int i = 0; i < depth * indent_; ++i) put(' ');
    }
    // Before a member name or an array element.
    void separate() {
        if (depth_ == 0) return;
        if (!first_[depth_]) put(',');
        first_[depth_] = false;
        if (indent_) newline(depth_);
    }
    void value() {
        ++values_;
        if (after_key_)
            after_key_ = false;
        else
            separate();
    }
    void open(char bracket) {
        value();
        put(bracket);
        if (depth_ + 1 >= MAX_DEPTH) {
            std::fprintf(stderr, "gen_corpus: too deep\n");
            std::exit(1);
        }
        first_[++depth_] = true;
    }
    void close(char bracket) {
        bool empty = first_[depth_];
        --depth_;
        if (indent_ && !empty) newline(depth_);
        put(bracket);
    }

    char buffer_[BUFFER_SIZE];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t values_ = 0;
    int indent_;
    int depth_ = 0;
    bool first_[MAX_DEPTH] = {};
    bool after_key_ = false;
};

// ---------------------------------------------------------------------------
// Text pieces. Everything here is already JSON string text (escapes written
// out), except where a piece is marked as plain UTF-8.

const char* const ENGLISH[] = {
    "the", "a", "and", "of", "to", "in", "is", "it", "you", "that", "was", "for", "on", "are",
    "with", "they", "be", "at", "one", "have", "this", "from", "by", "hot", "word", "but", "what",
    "some", "we", "can", "out", "other", "were", "all", "there", "when", "up", "use", "your",
    "how", "said", "an", "each", "she", "which", "do", "their", "time", "if", "will", "way",
    "about", "many", "then", "them", "write", "would", "like", "so", "these", "her", "long",
    "make", "thing", "see", "him", "two", "has", "look", "more", "day", "could", "go", "come",
    "did", "number", "sound", "no", "most", "people", "my", "over", "know", "water", "than",
    "call", "first", "who", "may", "down", "side", "been", "now", "find", "tonight", "weekend",
    "coffee", "train", "concert", "release", "update", "morning", "finally", "amazing",
};

// Plain UTF-8: written raw, or as \u escapes when a status escapes all
// non-ASCII text.
const char* const JAPANESE[] = {
    "名前", "前田あゆみ", "第一印象", "なんか怖っ！", "今の印象", "とりあえず", "好きなところ",
    "思い出", "ありがとう", "ごめん", "東京", "大阪", "最高の夏", "お疲れ様です", "写真",
    "友達", "今日は", "明日", "一言", "お前は一生もんのダチ", "野球部", "マネージャー",
    "新幹線", "ラーメン", "桜が満開", "おはようございます", "よろしくお願いします",
};
const char* const ACCENTED[] = {
    "café", "naïve", "São Paulo", "Zürich", "crème brûlée", "Ærøskøbing", "Łódź", "señor",
    "Málaga", "façade", "Reykjavík", "Kraków", "Ελλάδα", "Москва", "İstanbul", "Nguyễn",
    "jalapeño", "déjà vu", "smörgåsbord", "Ångström",
};
// Code points above the basic plane become surrogate pairs when escaped.
const char* const EMOJI[] = {
    "😋", "✨", "❤️", "😊", "💖", "🎉", "😘", "✋", "🔥", "👍", "🙏", "😂", "🌸", "🍜", "⚾",
};
const char* const PUNCT[] = {",", ".", "!", "?", "…", ":", ";", " -", "、", "。"};

// Appends plain UTF-8 text as JSON string text: raw, or with every
// non-ASCII code point as \uXXXX (surrogate pairs above U+FFFF).
void append_utf8(std::string& out, const char* text, bool escape_non_ascii) {
    static const char HEX[] = "0123456789abcdef";
    auto escape_unit = [&](unsigned unit) {
        out += "\\u";
        out += HEX[(unit >> 12) & 15];
        out += HEX[(unit >> 8) & 15];
        out += HEX[(unit >> 4) & 15];
        out += HEX[unit & 15];
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++p;
            continue;
        }
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        if (!escape_non_ascii) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(extra + 1));
            p += extra + 1;
            continue;
        }
        unsigned cp = c & (extra == 3 ? 0x07 : extra == 2 ? 0x0f : 0x1f);
        for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (p[i] & 0x3f);
        p += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape_unit(0xd800 + (cp >> 10));
            escape_unit(0xdc00 + (cp & 0x3ff));
        } else {
            escape_unit(cp);
        }
    }
}

void append_alnum(std::string& out, Rng& rng, int length) {
    static const char ALNUM[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < length; ++i) out += ALNUM[rng.below(62)];
}

// A short link as the timeline writes it, slashes escaped.
std::string short_url(Rng& rng) {
    std::string url = "http:\\/\\/t.co\\/";
    append_alnum(url, rng, 10);
    return url;
}

std::string screen_name(Rng& rng) {
    static const char* const STEMS[] = {"ayuu", "yuki", "sora", "hana", "kenta", "maria", "jules",
                                         "nora", "ben", "ami", "ryo", "lucas", "emma", "taro"};
    std::string name = rng.pick(STEMS);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(rng.below(10000)));
    name += digits;
    if (rng.chance(30)) name += "_x";
    return name;
}

// A status text: mentions, words in three scripts, emoji, hashtags, links,
// quotes, backslashes and line breaks, between min and max bytes.
std::string status_text(Rng& rng, bool escape_non_ascii, std::size_t min, std::size_t max) {
    std::string text;
    std::size_t target = min + rng.below(max - min + 1);
    if (rng.chance(35)) {
        text += '@';
        text += screen_name(rng);
        text += ' ';
    }
    unsigned script = static_cast<unsigned>(rng.below(3)); // mostly one script per text
    while (text.size() < target) {
        unsigned roll = static_cast<unsigned>(rng.below(100));
        if (roll < 45) {
            unsigned s = rng.chance(80) ? script : static_cast<unsigned>(rng.below(3));
            if (s == 0) {
                text += rng.pick(ENGLISH);
                text += ' ';
            } else if (s == 1) {
                append_utf8(text, rng.pick(JAPANESE), escape_non_ascii);
            } else {
                append_utf8(text, rng.pick(ACCENTED), escape_non_ascii);
                text += ' ';
            }
        } else if (roll < 55) {
            append_utf8(text, rng.pick(EMOJI), escape_non_ascii);
        } else if (roll < 65) {
            append_utf8(text, rng.pick(PUNCT), escape_non_ascii);
        } else if (roll < 73) {
            text += "\\n";
            if (rng.chance(30)) text += "\\n";
        } else if (roll < 78) {
            text += "\\\"";
            text += rng.pick(ENGLISH);
            text += ' ';
            text += rng.pick(ENGLISH);
            text += "\\\" ";
        } else if (roll < 81) {
            static const char* const BACKSLASHED[] = {"\\u00af\\\\_(\\u30c4)_\\/\\u00af ",
                                                       "C:\\\\Users\\\\me ", "a\\\\b ", "\\\\o\\/ "};
            text += rng.pick(BACKSLASHED);
        } else if (roll < 86) {
            text += '#';
            text += rng.pick(ENGLISH);
            text += rng.pick(ENGLISH);
            text += ' ';
        } else if (roll < 90) {
            text += short_url(rng);
            text += ' ';
        } else if (roll < 92) {
            text += "\\t";
        } else {
            text += rng.pick(ENGLISH);
            text += ' ';
        }
    }
    return text;
}

std::string created_at(Rng& rng) {
    static const char* const DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Drawn from the year back to the day of the week, as they always were.
    unsigned year = static_cast<unsigned>(2008 + rng.below(8));
    unsigned second = static_cast<unsigned>(rng.below(60));
    unsigned minute = static_cast<unsigned>(rng.below(60));
    unsigned hour = static_cast<unsigned>(rng.below(24));
    unsigned day = static_cast<unsigned>(1 + rng.below(28));
    const char* month = rng.pick(MONTHS);
    const char* weekday = rng.pick(DAYS);
    char text[40];
    std::snprintf(text, sizeof text, "%s %s %02u %02u:%02u:%02u +0000 %u", weekday, month, day, hour, minute,
                  second, year);
    return text;
}

std::string id_text(std::uint64_t id) { return std::to_string(id); }

// ---------------------------------------------------------------------------
// Objects as tables of fields: a row per member, its name and how its value
// is made from the object's state. The rows are written in order, so the
// pseudo-random numbers are drawn in the order of the fields.

// What every object's state starts with.
struct Writing {
    Json& j;
    Rng& rng;
    std::uint64_t field_start = 0; // bytes written before the current member's name
};

template <typename State> struct Field {
    const char* key;
    void (*value)(State&);
    unsigned null_percent = 0;         // the value is null instead in this share of the objects
    bool (*present)(State&) = nullptr; // for a member only some objects have
};

template <typename State, std::size_t N> void write_object(State& s, const Field<State> (&fields)[N]) {
    s.j.begin_object();
    for (const Field<State>& field : fields) {
        if (field.present && !field.present(s)) continue;
        s.field_start = s.j.bytes();
        s.j.key(field.key);
        if (field.null_percent && s.rng.chance(field.null_percent))
            s.j.null();
        else
            field.value(s);
    }
    s.j.end_object();
}

template <typename State, std::size_t N>
void write_array_of(State& s, std::uint64_t count, const Field<State> (&fields)[N]) {
    s.j.begin_array();
    for (; count; --count) write_object(s, fields);
    s.j.end_array();
}

// Values that many fields share.
template <typename S> void null_value(S& s) { s.j.null(); }
template <typename S> void no(S& s) { s.j.boolean(false); }
template <typename S> void empty_array(S& s) {
    s.j.begin_array();
    s.j.end_array();
}
template <typename S> void empty_object(S& s) {
    s.j.begin_object();
    s.j.end_object();
}
template <unsigned PERCENT, typename S> void yes_in(S& s) { s.j.boolean(s.rng.chance(PERCENT)); }
template <std::uint64_t N, typename S> void below(S& s) { s.j.number(static_cast<std::uint64_t>(s.rng.below(N))); }
template <const auto& LIST, typename S> void pick(S& s) { s.j.string(s.rng.pick(LIST)); }
template <typename S> void language(S& s) { s.j.string(s.rng.chance(70) ? "ja" : "en"); }
template <std::string (*MAKE)(Rng&), typename S> void made(S& s) { s.j.string(MAKE(s.rng)); }
template <typename S> void id(S& s) { s.j.number(s.id); }
template <const auto& FIELDS, typename S> void object(S& s) { write_object(s, FIELDS); }

// Plain UTF-8 as JSON string text (see append_utf8).
std::string json_text(const char* utf8, bool escape_non_ascii) {
    std::string text;
    append_utf8(text, utf8, escape_non_ascii);
    return text;
}

std::string local_name(Rng& rng, bool escape_non_ascii) {
    return json_text(rng.chance(50) ? rng.pick(JAPANESE) : rng.pick(ACCENTED), escape_non_ascii);
}

// ---------------------------------------------------------------------------
// strings: a timeline of statuses.

struct User : Writing {
    bool esc; // non-ASCII text as \u escapes
    std::uint64_t id;
    std::string name;
    bool has_url = false;
    std::string url{};
};

const char* const ZONES[] = {"Tokyo", "Osaka", "Irkutsk", "Hawaii", "Amsterdam", "Pacific Time (US & Canada)",
                             "Brasilia"};
const char* const COLORS[] = {"C0DEED", "000000", "FFFFFF", "0084B4", "DDEEF6", "333333"};

const Field<User> USER_LINK[] = {
    {"url", [](User& u) { u.j.string(u.url); }},
    {"expanded_url", [](User& u) {
         u.j.string("http:\\/\\/example.com\\/~" + screen_name(u.rng) + "\\/index.html?lang=ja&ref=tw");
     }},
    {"display_url", [](User& u) { u.j.string("example.com\\/~" + screen_name(u.rng) + "\\u2026"); }},
    {"indices", [](User& u) { u.j.numbers({0, 22}); }},
};
const Field<User> USER_LINKS[] = {{"urls", [](User& u) { write_array_of(u, 1, USER_LINK); }}};
const Field<User> NO_LINKS[] = {{"urls", empty_array}};
const Field<User> USER_ENTITIES[] = {
    {"url", object<USER_LINKS>, 0, [](User& u) { return u.has_url; }},
    {"description", object<NO_LINKS>},
};

const Field<User> USER[] = {
    {"id", id},
    {"id_str", [](User& u) { u.j.string(id_text(u.id)); }},
    {"name", [](User& u) { u.j.string(u.name); }},
    {"screen_name", made<screen_name>},
    {"location", [](User& u) { u.j.string(u.rng.chance(40) ? std::string() : local_name(u.rng, u.esc)); }},
    {"description", [](User& u) { u.j.string(status_text(u.rng, u.esc, 20, 200)); }},
    {"url", [](User& u) {
         u.has_url = u.rng.chance(40);
         u.url = short_url(u.rng); // drawn either way
         u.has_url ? u.j.string(u.url) : u.j.null();
     }},
    {"entities", object<USER_ENTITIES>},
    {"protected", yes_in<5>},
    {"followers_count", below<100000>},
    {"friends_count", below<5000>},
    {"listed_count", below<100>},
    {"created_at", made<created_at>},
    {"favourites_count", below<20000>},
    {"utc_offset", [](User& u) { u.j.number(static_cast<std::int64_t>(u.rng.between(-12, 12) * 3600)); }, 30},
    {"time_zone", pick<ZONES>, 30},
    {"geo_enabled", yes_in<40>},
    {"verified", yes_in<3>},
    {"statuses_count", below<200000>},
    {"lang", language},
    {"contributors_enabled", no},
    {"is_translator", no},
    {"profile_background_color", pick<COLORS>},
    {"profile_background_image_url", [](User& u) {
         u.j.string("http:\\/\\/abs.twimg.com\\/images\\/themes\\/theme" + std::to_string(1 + u.rng.below(20)) +
                    "\\/bg.png");
     }},
    {"profile_image_url_https", [](User& u) {
         std::string image = "https:\\/\\/pbs.twimg.com\\/profile_images\\/";
         image += std::to_string(100000000 + u.rng.below(900000000));
         image += "\\/";
         append_alnum(image, u.rng, 8);
         u.j.string(image + "_normal.jpeg");
     }},
    {"profile_link_color", pick<COLORS>},
    {"profile_use_background_image", yes_in<80>},
    {"default_profile", yes_in<50>},
    {"following", no},
    {"follow_request_sent", no},
    {"notifications", no},
};

struct Status : Writing {
    bool nested; // a retweeted status, which retweets nothing itself
    bool esc;
    std::uint64_t id;
    bool reply = false;
    std::uint64_t reply_id = 0;
    std::uint64_t reply_user = 0;
    std::uint64_t mention_id = 0; // of the mention being written
    std::string mention_name{};
};

void write_status(Json& j, Rng& rng, std::uint64_t& next_id, bool nested);

// Most statuses go unnoticed.
void popularity(Status& s) { s.j.number(static_cast<std::uint64_t>(s.rng.chance(70) ? 0 : s.rng.below(5000))); }

const char* const SOURCES[] = {
    "<a href=\\\"http:\\/\\/twitter.com\\/download\\/iphone\\\" rel=\\\"nofollow\\\">Twitter for iPhone<\\/a>",
    "<a href=\\\"http:\\/\\/twitter.com\\/download\\/android\\\" rel=\\\"nofollow\\\">Twitter for Android<\\/a>",
    "web",
};

const Field<Status> METADATA[] = {
    {"result_type", [](Status& s) { s.j.string("recent"); }},
    {"iso_language_code", language},
};
const Field<Status> HASHTAG[] = {
    {"text", [](Status& s) {
         s.j.string(json_text(s.rng.chance(50) ? s.rng.pick(JAPANESE) : s.rng.pick(ENGLISH), s.esc));
     }},
    {"indices", [](Status& s) {
         std::int64_t at = s.rng.between(0, 100);
         s.j.numbers({at, at + s.rng.between(3, 12)});
     }},
};
const Field<Status> LINK[] = {
    {"url", made<short_url>},
    {"expanded_url", [](Status& s) {
         s.j.string("http:\\/\\/example.jp\\/news\\/" + std::to_string(s.rng.below(1000000)) +
                    "?utm_source=tw&utm_medium=social");
     }},
    {"display_url", [](Status& s) { s.j.string("example.jp\\/news\\/\\u2026"); }},
    {"indices", [](Status& s) { s.j.numbers({s.rng.between(0, 60), s.rng.between(61, 140)}); }},
};
const Field<Status> MENTION[] = {
    {"screen_name", made<screen_name>},
    {"name", [](Status& s) { s.j.string(s.mention_name); }},
    {"id", [](Status& s) { s.j.number(s.mention_id); }},
    {"id_str", [](Status& s) { s.j.string(id_text(s.mention_id)); }},
    {"indices", [](Status& s) { s.j.numbers({0, s.rng.between(5, 16)}); }},
};
const Field<Status> ENTITIES[] = {
    {"hashtags", [](Status& s) { write_array_of(s, s.rng.below(3), HASHTAG); }},
    {"symbols", empty_array},
    {"urls", [](Status& s) { write_array_of(s, s.rng.below(2), LINK); }},
    {"user_mentions", [](Status& s) {
         s.j.begin_array();
         for (std::uint64_t n = s.reply ? 1 + s.rng.below(2) : s.rng.below(2); n; --n) {
             s.mention_id = 100000000 + s.rng.below(3000000000ULL);
             s.mention_name = json_text(s.rng.pick(JAPANESE), s.esc);
             write_object(s, MENTION);
         }
         s.j.end_array();
     }},
};

const Field<Status> STATUS[] = {
    {"metadata", object<METADATA>},
    {"created_at", made<created_at>},
    {"id", id},
    {"id_str", [](Status& s) { s.j.string(id_text(s.id)); }},
    {"text", [](Status& s) { s.j.string(status_text(s.rng, s.esc, 60, 900)); }},
    {"source", pick<SOURCES>},
    {"truncated", no},
    // Whether the status is a reply is drawn here, with the ids of one.
    {"in_reply_to_status_id", [](Status& s) {
         s.reply = s.rng.chance(30);
         s.reply_id = 500000000000000000ULL + s.rng.below(4000000000ULL);
         s.reply_user = 100000000 + s.rng.below(3000000000ULL);
         s.reply ? s.j.number(s.reply_id) : s.j.null();
     }},
    {"in_reply_to_status_id_str", [](Status& s) { s.reply ? s.j.string(id_text(s.reply_id)) : s.j.null(); }},
    {"in_reply_to_user_id", [](Status& s) { s.reply ? s.j.number(s.reply_user) : s.j.null(); }},
    {"in_reply_to_screen_name", [](Status& s) { s.reply ? s.j.string(screen_name(s.rng)) : s.j.null(); }},
    {"user", [](Status& s) {
         User user{{s.j, s.rng}, s.esc, 100000000 + s.rng.below(3000000000ULL), local_name(s.rng, s.esc)};
         write_object(user, USER);
     }},
    {"geo", null_value},
    {"coordinates", null_value},
    {"place", null_value},
    {"contributors", null_value},
    {"retweeted_status", [](Status& s) {
         std::uint64_t older = s.id - 1000000000ULL - s.rng.below(1000000000ULL);
         write_status(s.j, s.rng, older, true);
     }, 0, [](Status& s) { return !s.nested && s.rng.chance(25); }},
    {"retweet_count", popularity},
    {"favorite_count", popularity},
    {"entities", object<ENTITIES>},
    {"favorited", no},
    {"retweeted", no},
    {"possibly_sensitive", no, 0, [](Status& s) { return s.rng.chance(20); }},
    {"lang", language},
};

void write_status(Json& j, Rng& rng, std::uint64_t& next_id, bool nested) {
    // The API escapes all non-ASCII text of some statuses.
    Status status{{j, rng}, nested, rng.chance(40), next_id};
    next_id -= 1 + rng.below(5000000);
    write_object(status, STATUS);
}

struct Timeline : Writing {
    std::uint64_t size;
    std::uint64_t first_id;
    std::uint64_t next_id;
};

const Field<Timeline> SEARCH_METADATA[] = {
    {"completed_in", [](Timeline& t) { t.j.decimal(87, 3); }},
    {"max_id", [](Timeline& t) { t.j.number(t.first_id); }},
    {"max_id_str", [](Timeline& t) { t.j.string(id_text(t.first_id)); }},
    {"next_results", [](Timeline& t) {
         t.j.string("?max_id=" + id_text(t.next_id) + "&q=%E4%B8%80&count=100&include_entities=1");
     }},
    {"query", [](Timeline& t) { t.j.string("%E4%B8%80"); }},
    {"count", [](Timeline& t) { t.j.number(100); }},
    {"since_id", [](Timeline& t) { t.j.number(0); }},
};
const Field<Timeline> TIMELINE[] = {
    {"statuses", [](Timeline& t) {
         t.j.begin_array();
         while (t.j.bytes() < t.size) write_status(t.j, t.rng, t.next_id, false);
         t.j.end_array();
     }},
    {"search_metadata", object<SEARCH_METADATA>},
};

void write_strings(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0001 ^ seed_variant);
    Timeline timeline{{j, rng}, size, 505874924095815681ULL, 505874924095815681ULL};
    write_object(timeline, TIMELINE);
}

// The statuses of a timeline as JSON Lines, or as one array of them, an
// element a line. Returns the values written.
std::uint64_t write_lines(std::uint64_t size, bool as_array) {
    Rng rng(0x5eed0004 ^ seed_variant);
    std::uint64_t next_id = 505874924095815681ULL, bytes = 0, values = as_array ? 1 : 0;
    if (as_array && std::fputs("[", stdout) < 0) fail_write();
    bool first = true;
    while (bytes < size || first) {
        if (!first && as_array && std::fputs(",\n", stdout) < 0) fail_write();
        Json j(0);
        write_status(j, rng, next_id, false);
        if (!as_array) j.put_raw("\n", 1);
        j.flush();
        bytes += j.bytes() + 1;
        values += j.values();
        first = false;
    }
    if (as_array && std::fputs("]\n", stdout) < 0) fail_write();
    return values;
}

// ---------------------------------------------------------------------------
// objects: an event catalogue, pretty-printed the way such exports are.

const char* const AREA_WORDS[] = {"Orchestre", "1er balcon", "2ème balcon", "Arrière-scène",
                                  "Parterre", "Loge", "Corbeille", "Galerie", "Fosse",
                                  "Mezzanine", "Zone physique secrète"};
const char* const AREA_SIDES[] = {"central", "cour", "jardin", "bergerie cour", "bergerie jardin",
                                  "gauche", "droite"};
const char* const EVENT_WORDS[] = {
    "30th Anniversary Tour", "Berliner Philharmoniker", "Orchestre de Paris", "Récital",
    "Quatuor", "Symphonie n°5", "Les Arts Florissants", "Jazz à Pleyel", "Carmen", "Don Giovanni",
    "Nuit blanche", "Concert du Nouvel An", "Ensemble intercontemporain", "Gala", "Brahms",
    "Mahler", "Debussy & Ravel", "Création mondiale", "Musique de chambre", "Jeune public"};
const char* const VENUES[] = {"PLEYEL_PLEYEL", "PHILHARMONIE_GRANDE", "CHATELET_SALLE",
                              "GAVEAU_SALLE", "CITE_AMPHI"};
const char* const VENUE_NAMES[] = {"Salle Pleyel", "Grande salle Pierre Boulez", "Théâtre du Châtelet",
                                   "Salle Gaveau", "Amphithéâtre de la Cité"};
const char* const AUDIENCE_IDS[] = {"337100890", "337100891"};
const char* const AUDIENCE_NAMES[] = {"Abonné", "Tarif réduit"};

// An object of fixed names and string values.
template <std::size_t N> void write_pairs(Json& j, const char* const (&keys)[N], const char* const (&values)[N]) {
    j.begin_object();
    for (std::size_t i = 0; i < N; ++i) {
        j.key(keys[i]);
        j.string(values[i]);
    }
    j.end_object();
}

struct Catalogue : Writing {
    std::uint64_t size;
    std::uint64_t id = 0;         // of the member or element being written
    std::uint64_t categories = 0; // seat categories of the performance being written
    std::uint64_t category = 0;   // the one being written
};

// Members keyed by ids that rise by 1 to steps, until the member holding
// them is share percent of the document long.
void write_keyed_by_ids(Catalogue& c, unsigned share, std::uint64_t id, std::uint64_t steps,
                        void (*value)(Catalogue&)) {
    std::uint64_t end = c.field_start + c.size * share / 100;
    c.j.begin_object();
    for (c.id = id; c.j.bytes() < end;) {
        c.id += 1 + c.rng.below(steps);
        c.j.key(c.id);
        value(c);
    }
    c.j.end_object();
}

void write_ids(Catalogue& c, std::uint64_t base, std::uint64_t count) {
    c.j.begin_array();
    for (; count; --count) c.j.number(base + c.rng.below(100000));
    c.j.end_array();
}

// A dictionary of id -> short name.
template <std::uint64_t BASE, unsigned SHARE, const auto& WORDS> void names(Catalogue& c) {
    write_keyed_by_ids(c, SHARE, BASE, 3, [](Catalogue& c) {
        std::string text = c.rng.pick(WORDS);
        if (c.rng.chance(60)) {
            text += ' ';
            text += c.rng.pick(AREA_SIDES);
        }
        c.j.string(text);
    });
}

void write_each_category(Catalogue& c, void (*write)(Catalogue&)) {
    c.j.begin_array();
    for (c.category = 0; c.category < c.categories; ++c.category) write(c);
    c.j.end_array();
}

void seat_category_id(Catalogue& c) { c.j.number(338937295 + c.category); }

const Field<Catalogue> EVENT[] = {
    {"description", pick<EVENT_WORDS>, 80},
    {"id", id},
    {"logo", [](Catalogue& c) {
         std::string logo = "\\/images\\/UE0AAAAA";
         append_alnum(logo, c.rng, 16);
         c.j.string(logo);
     }, 50},
    {"name", pick<EVENT_WORDS>},
    {"subTopicIds", [](Catalogue& c) { write_ids(c, 337184200, 1 + c.rng.below(4)); }},
    {"subjectCode", null_value},
    {"subtitle", pick<EVENT_WORDS>, 85},
    {"topicIds", [](Catalogue& c) { write_ids(c, 107888000, 1 + c.rng.below(3)); }},
};
const Field<Catalogue> PRICE[] = {
    {"amount", [](Catalogue& c) { c.j.number(static_cast<std::uint64_t>(500 * (10 + c.rng.below(200)))); }},
    {"audienceSubCategoryId", [](Catalogue& c) { c.j.number(std::uint64_t{337100890}); }},
    {"seatCategoryId", seat_category_id},
};
const Field<Catalogue> AREA[] = {
    {"areaId", [](Catalogue& c) { c.j.number(static_cast<std::uint64_t>(205705993 + c.rng.below(20))); }},
    {"blockIds", empty_array},
};
const Field<Catalogue> SEAT_CATEGORY[] = {
    {"areas", [](Catalogue& c) { write_array_of(c, 1 + c.rng.below(8), AREA); }},
    {"seatCategoryId", seat_category_id},
};
const Field<Catalogue> PERFORMANCE[] = {
    {"eventId", [](Catalogue& c) { c.j.number(static_cast<std::uint64_t>(138586341 + c.rng.below(100000))); }},
    {"id", id},
    {"logo", null_value},
    {"name", null_value},
    {"prices", [](Catalogue& c) {
         c.categories = 1 + c.rng.below(4);
         write_each_category(c, object<PRICE>);
     }},
    {"seatCategories", [](Catalogue& c) { write_each_category(c, object<SEAT_CATEGORY>); }},
    {"seatMapImage", null_value},
    {"start", [](Catalogue& c) {
         c.j.number(static_cast<std::uint64_t>(1372701600000ULL + c.rng.below(40000000) * 1000));
     }},
    {"venueCode", pick<VENUES>},
};

// Shares of the document, in percent, as a catalogue spreads its bytes.
const Field<Catalogue> CATALOGUE[] = {
    {"areaNames", names<205705993, 4, AREA_WORDS>},
    {"audienceSubCategoryNames", [](Catalogue& c) { write_pairs(c.j, AUDIENCE_IDS, AUDIENCE_NAMES); }},
    {"blockNames", empty_object},
    {"events", [](Catalogue& c) { write_keyed_by_ids(c, 32, 138586341, 40, object<EVENT>); }},
    {"performances", [](Catalogue& c) {
         std::uint64_t end = c.field_start + c.size * 47 / 100;
         c.j.begin_array();
         for (c.id = 339887544; c.j.bytes() < end;) {
             c.id += 1 + c.rng.below(20);
             write_object(c, PERFORMANCE);
         }
         c.j.end_array();
     }},
    {"seatCategoryNames", names<338937200, 5, AREA_WORDS>},
    {"subTopicNames", names<337184200, 4, EVENT_WORDS>},
    {"subjectNames", empty_object},
    {"topicNames", names<107888000, 2, EVENT_WORDS>},
    {"topicSubTopics", [](Catalogue& c) {
         write_keyed_by_ids(c, 6, 107888000, 5, [](Catalogue& c) { write_ids(c, 337184200, 1 + c.rng.below(12)); });
     }},
    {"venueNames", [](Catalogue& c) { write_pairs(c.j, VENUES, VENUE_NAMES); }},
};

void write_objects(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0002 ^ seed_variant);
    Catalogue catalogue{{j, rng}, size};
    write_object(catalogue, CATALOGUE);
}

// ---------------------------------------------------------------------------
// numbers: GeoJSON polygons.

// A closed ring of points wandering round a centre, in units of 1e-7 degree.
void write_ring(Json& j, Rng& rng, std::int64_t lon, std::int64_t lat, std::int64_t radius,
                int places, bool noisy) {
    // A rough circle: a 16-step cosine table, interpolated, with a jitter on
    // the radius.
    static const int COS[16] = {1000, 924, 707, 383, 0, -383, -707, -924,
                                -1000, -924, -707, -383, 0, 383, 707, 924};
    auto cosine = [](std::uint64_t turn) { // turn: 1/16384 of a circle
        std::size_t step = static_cast<std::size_t>(turn >> 10) % 16;
        std::int64_t within = static_cast<std::int64_t>(turn & 1023);
        std::int64_t a = COS[step], b = COS[(step + 1) % 16];
        return a + (b - a) * within / 1024;
    };
    std::uint64_t points = 4 + rng.below(300);
    std::int64_t first_x = 0, first_y = 0;
    j.begin_array();
    for (std::uint64_t i = 0; i < points; ++i) {
        std::int64_t x = first_x, y = first_y;
        if (i + 1 < points) {
            std::uint64_t turn = i * 16384 / points;
            std::int64_t r = radius + rng.between(-radius / 8, radius / 8);
            x = lon + r * cosine(turn) / 1000;
            y = lat + r * cosine(turn + 16384 - 4096) / 1000;
            if (i == 0) {
                first_x = x;
                first_y = y;
            }
        }
        j.begin_array();
        for (std::int64_t v : {x, y}) {
            // 7 places of 1e-7 degree, cut to the feature's precision, or
            // the long tails that binary floating point leaves behind.
            if (noisy) {
                std::int64_t tail = static_cast<std::int64_t>(rng.below(100000000));
                j.decimal(v * 100000000 + (v < 0 ? -tail : tail), 15);
            } else {
                std::int64_t scale = 1;
                for (int p = places; p < 7; ++p) scale *= 10;
                j.decimal(v / scale, places);
            }
        }
        j.end_array();
    }
    j.end_array();
}

void write_polygon(Json& j, Rng& rng, std::int64_t lon, std::int64_t lat, int places, bool noisy) {
    std::int64_t radius = 10000 + static_cast<std::int64_t>(rng.below(5000000));
    j.begin_array();
    write_ring(j, rng, lon, lat, radius, places, noisy);
    for (std::uint64_t holes = rng.chance(20) ? 1 + rng.below(2) : 0; holes; --holes) {
        // Latitude first, as it always was.
        std::int64_t hole_lat = lat + rng.between(-radius / 4, radius / 4);
        std::int64_t hole_lon = lon + rng.between(-radius / 4, radius / 4);
        write_ring(j, rng, hole_lon, hole_lat, radius / 5, places, noisy);
    }
    j.end_array();
}

struct Feature : Writing {
    std::uint64_t size;
    std::uint64_t id = 0;
    std::int64_t lon = 0; // of its centre, in units of 1e-7 degree
    std::int64_t lat = 0;
    int places = 0; // of its coordinates
    bool noisy = false;
    bool multi = false;
};

const char* const PLACE_NAMES[] = {"Manhattan", "Brooklyn", "Île de la Cité", "Tiergarten", "Shinjuku",
                                   "Vila Madalena", "Kreuzberg", "Montmartre", "Parcel", "Lot", "Block", "Tract"};

const Field<Feature> PROPERTIES[] = {
    {"name", [](Feature& f) {
         std::string name = f.rng.pick(PLACE_NAMES);
         f.j.string(name + ' ' + std::to_string(f.rng.below(1000)));
     }},
    {"population", below<2000000>},
    {"area_km2", [](Feature& f) { f.j.decimal(static_cast<std::int64_t>(f.rng.below(10000000)), 3); }},
    // Exponent forms turn up in exported properties.
    {"density", [](Feature& f) {
         // Drawn from the exponent back, as they always were.
         unsigned exponent = static_cast<unsigned>(1 + f.rng.below(6));
         unsigned hundredths = static_cast<unsigned>(f.rng.below(100));
         unsigned units = static_cast<unsigned>(1 + f.rng.below(9));
         char density[32];
         std::snprintf(density, sizeof density, "%u.%02ue-%u", units, hundredths, exponent);
         f.j.number_text(density);
     }},
    {"elevation", [](Feature& f) { f.j.number(static_cast<std::int64_t>(f.rng.between(-50, 3000))); }},
    {"source", [](Feature& f) { f.j.string("survey"); }, 70},
};
const Field<Feature> GEOMETRY[] = {
    {"type", [](Feature& f) { f.j.string(f.multi ? "MultiPolygon" : "Polygon"); }},
    {"coordinates", [](Feature& f) {
         if (!f.multi) return write_polygon(f.j, f.rng, f.lon, f.lat, f.places, f.noisy);
         f.j.begin_array();
         for (std::uint64_t p = 2 + f.rng.below(4); p; --p) {
             std::int64_t lat = f.lat + f.rng.between(-10000000, 10000000); // latitude first, as always
             std::int64_t lon = f.lon + f.rng.between(-20000000, 20000000);
             write_polygon(f.j, f.rng, lon, lat, f.places, f.noisy);
         }
         f.j.end_array();
     }},
};
const Field<Feature> FEATURE[] = {
    {"type", [](Feature& f) { f.j.string("Feature"); }},
    {"id", id},
    {"properties", object<PROPERTIES>},
    {"geometry", object<GEOMETRY>},
};
const Field<Feature> COLLECTION[] = {
    {"type", [](Feature& f) { f.j.string("FeatureCollection"); }},
    {"features", [](Feature& f) {
         f.j.begin_array();
         while (f.j.bytes() < f.size) {
             ++f.id;
             f.lon = f.rng.between(-1800000000, 1800000000);
             f.lat = f.rng.between(-850000000, 850000000);
             f.places = static_cast<int>(f.rng.between(5, 7));
             f.noisy = f.rng.chance(10);
             f.multi = f.rng.chance(30);
             write_object(f, FEATURE);
         }
         f.j.end_array();
     }},
};

void write_numbers(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0003 ^ seed_variant);
    Feature collection{{j, rng}, size};
    write_object(collection, COLLECTION);
}

// ---------------------------------------------------------------------------

bool parse_size(const char* text, std::uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (errno || end == text) return false;
    std::uint64_t unit = 1;
    if (*end == 'K' || *end == 'k')
        unit = 1ULL << 10;
    else if (*end == 'M' || *end == 'm')
        unit = 1ULL << 20;
    else if (*end == 'G' || *end == 'g')
        unit = 1ULL << 30;
    if (unit != 1) ++end;
    if (*end) return false;
    size = n * unit;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: gen_corpus strings|objects|numbers|lines|lines-array SIZE[K|M|G] [--count FILE] [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) return usage();
    std::string kind = argv[1];
    std::uint64_t size = 0;
    if (!parse_size(argv[2], size)) return usage();
    const char* count_file = nullptr;
    for (int i = 3; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count_file = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            char* end;
            errno = 0;
            unsigned long long seed = std::strtoull(argv[i + 1], &end, 10);
            if (errno || end == argv[i + 1] || *end || argv[i + 1][0] == '-') return usage();
            seed_variant = static_cast<std::uint64_t>(seed) << 32;
        } else {
            return usage();
        }
    }

    std::uint64_t values = 0;
    if (kind == "lines" || kind == "lines-array") {
        values = write_lines(size, kind == "lines-array");
    } else {
        Json j(kind == "objects" ? 4 : 0);
        if (kind == "strings")
            write_strings(j, size);
        else if (kind == "objects")
            write_objects(j, size);
        else if (kind == "numbers")
            write_numbers(j, size);
        else
            return usage();
        j.put_raw("\n", 1);
        j.flush();
        values = j.values();
    }
    if (std::fflush(stdout) != 0) fail_write();
    if (count_file) {
        std::FILE* f = std::fopen(count_file, "w");
        if (!f || std::fprintf(f, "%llu\n", static_cast<unsigned long long>(values)) < 0 ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "gen_corpus: cannot write %s\n", count_file);
            return 1;
        }
    }
    return 0;
}
