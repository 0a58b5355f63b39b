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
// come from a fixed-seed generator written here, and every number is formatted
// with integer arithmetic, so any compiler and library give the same bytes.
// The depth is bounded and so is every string, whatever SIZE is, and the
// bytes go straight to standard output as they are made: a document of any
// size can be piped into the program under test without being stored.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    void key(const std::string& name) { key(name.data(), name.size()); }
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

    // For a number written piece by piece after value_start().
    void value_start() { value(); }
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
    void put_raw(const char* text, std::size_t length) { put(text, length); }

private:
    static constexpr int MAX_DEPTH = 64;
    static constexpr std::size_t BUFFER_SIZE = 1 << 16;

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
    char text[40];
    std::snprintf(text, sizeof text, "%s %s %02u %02u:%02u:%02u +0000 %u", rng.pick(DAYS),
                  rng.pick(MONTHS), static_cast<unsigned>(1 + rng.below(28)),
                  static_cast<unsigned>(rng.below(24)), static_cast<unsigned>(rng.below(60)),
                  static_cast<unsigned>(rng.below(60)), static_cast<unsigned>(2008 + rng.below(8)));
    return text;
}

std::string id_text(std::uint64_t id) { return std::to_string(id); }

// ---------------------------------------------------------------------------
// strings: a timeline of statuses.

void write_user(Json& j, Rng& rng, bool esc) {
    std::uint64_t id = 100000000 + rng.below(3000000000ULL);
    std::string name;
    append_utf8(name, rng.chance(50) ? rng.pick(JAPANESE) : rng.pick(ACCENTED), esc);
    j.begin_object();
    j.key("id");
    j.number(id);
    j.key("id_str");
    j.string(id_text(id));
    j.key("name");
    j.string(name);
    j.key("screen_name");
    j.string(screen_name(rng));
    j.key("location");
    if (rng.chance(40)) {
        j.string("");
    } else {
        std::string place;
        append_utf8(place, rng.chance(50) ? rng.pick(JAPANESE) : rng.pick(ACCENTED), esc);
        j.string(place);
    }
    j.key("description");
    j.string(status_text(rng, esc, 20, 200));
    j.key("url");
    bool has_url = rng.chance(40);
    std::string url = short_url(rng);
    if (has_url)
        j.string(url);
    else
        j.null();
    j.key("entities");
    j.begin_object();
    if (has_url) {
        j.key("url");
        j.begin_object();
        j.key("urls");
        j.begin_array();
        j.begin_object();
        j.key("url");
        j.string(url);
        j.key("expanded_url");
        j.string("http:\\/\\/example.com\\/~" + screen_name(rng) + "\\/index.html?lang=ja&ref=tw");
        j.key("display_url");
        j.string("example.com\\/~" + screen_name(rng) + "\\u2026");
        j.key("indices");
        j.begin_array();
        j.number(0);
        j.number(22);
        j.end_array();
        j.end_object();
        j.end_array();
        j.end_object();
    }
    j.key("description");
    j.begin_object();
    j.key("urls");
    j.begin_array();
    j.end_array();
    j.end_object();
    j.end_object();
    j.key("protected");
    j.boolean(rng.chance(5));
    j.key("followers_count");
    j.number(static_cast<std::uint64_t>(rng.below(100000)));
    j.key("friends_count");
    j.number(static_cast<std::uint64_t>(rng.below(5000)));
    j.key("listed_count");
    j.number(static_cast<std::uint64_t>(rng.below(100)));
    j.key("created_at");
    j.string(created_at(rng));
    j.key("favourites_count");
    j.number(static_cast<std::uint64_t>(rng.below(20000)));
    j.key("utc_offset");
    if (rng.chance(30))
        j.null();
    else
        j.number(static_cast<std::int64_t>(rng.between(-12, 12) * 3600));
    j.key("time_zone");
    static const char* const ZONES[] = {"Tokyo", "Osaka", "Irkutsk", "Hawaii", "Amsterdam",
                                        "Pacific Time (US & Canada)", "Brasilia"};
    if (rng.chance(30))
        j.null();
    else
        j.string(rng.pick(ZONES));
    j.key("geo_enabled");
    j.boolean(rng.chance(40));
    j.key("verified");
    j.boolean(rng.chance(3));
    j.key("statuses_count");
    j.number(static_cast<std::uint64_t>(rng.below(200000)));
    j.key("lang");
    j.string(rng.chance(70) ? "ja" : "en");
    j.key("contributors_enabled");
    j.boolean(false);
    j.key("is_translator");
    j.boolean(false);
    j.key("profile_background_color");
    static const char* const COLORS[] = {"C0DEED", "000000", "FFFFFF", "0084B4", "DDEEF6", "333333"};
    j.string(rng.pick(COLORS));
    j.key("profile_background_image_url");
    j.string("http:\\/\\/abs.twimg.com\\/images\\/themes\\/theme" +
             std::to_string(1 + rng.below(20)) + "\\/bg.png");
    j.key("profile_image_url_https");
    std::string image = "https:\\/\\/pbs.twimg.com\\/profile_images\\/";
    image += std::to_string(100000000 + rng.below(900000000));
    image += "\\/";
    append_alnum(image, rng, 8);
    image += "_normal.jpeg";
    j.string(image);
    j.key("profile_link_color");
    j.string(rng.pick(COLORS));
    j.key("profile_use_background_image");
    j.boolean(rng.chance(80));
    j.key("default_profile");
    j.boolean(rng.chance(50));
    j.key("following");
    j.boolean(false);
    j.key("follow_request_sent");
    j.boolean(false);
    j.key("notifications");
    j.boolean(false);
    j.end_object();
}

void write_status(Json& j, Rng& rng, std::uint64_t& next_id, bool nested) {
    bool esc = rng.chance(40); // the API escapes all non-ASCII text
    std::uint64_t id = next_id;
    next_id -= 1 + rng.below(5000000);
    j.begin_object();
    j.key("metadata");
    j.begin_object();
    j.key("result_type");
    j.string("recent");
    j.key("iso_language_code");
    j.string(rng.chance(70) ? "ja" : "en");
    j.end_object();
    j.key("created_at");
    j.string(created_at(rng));
    j.key("id");
    j.number(id);
    j.key("id_str");
    j.string(id_text(id));
    j.key("text");
    j.string(status_text(rng, esc, 60, 900));
    j.key("source");
    static const char* const SOURCES[] = {
        "<a href=\\\"http:\\/\\/twitter.com\\/download\\/iphone\\\" rel=\\\"nofollow\\\">Twitter for "
        "iPhone<\\/a>",
        "<a href=\\\"http:\\/\\/twitter.com\\/download\\/android\\\" rel=\\\"nofollow\\\">Twitter "
        "for Android<\\/a>",
        "web",
    };
    j.string(rng.pick(SOURCES));
    j.key("truncated");
    j.boolean(false);
    bool reply = rng.chance(30);
    std::uint64_t reply_id = 500000000000000000ULL + rng.below(4000000000ULL);
    std::uint64_t reply_user = 100000000 + rng.below(3000000000ULL);
    j.key("in_reply_to_status_id");
    if (reply)
        j.number(reply_id);
    else
        j.null();
    j.key("in_reply_to_status_id_str");
    if (reply)
        j.string(id_text(reply_id));
    else
        j.null();
    j.key("in_reply_to_user_id");
    if (reply)
        j.number(reply_user);
    else
        j.null();
    j.key("in_reply_to_screen_name");
    if (reply)
        j.string(screen_name(rng));
    else
        j.null();
    j.key("user");
    write_user(j, rng, esc);
    j.key("geo");
    j.null();
    j.key("coordinates");
    j.null();
    j.key("place");
    j.null();
    j.key("contributors");
    j.null();
    if (!nested && rng.chance(25)) {
        j.key("retweeted_status");
        std::uint64_t older = id - 1000000000ULL - rng.below(1000000000ULL);
        write_status(j, rng, older, true);
    }
    j.key("retweet_count");
    j.number(static_cast<std::uint64_t>(rng.chance(70) ? 0 : rng.below(5000)));
    j.key("favorite_count");
    j.number(static_cast<std::uint64_t>(rng.chance(70) ? 0 : rng.below(5000)));
    j.key("entities");
    j.begin_object();
    j.key("hashtags");
    j.begin_array();
    for (std::uint64_t n = rng.below(3); n; --n) {
        j.begin_object();
        j.key("text");
        std::string tag;
        append_utf8(tag, rng.chance(50) ? rng.pick(JAPANESE) : rng.pick(ENGLISH), esc);
        j.string(tag);
        j.key("indices");
        j.begin_array();
        std::int64_t at = rng.between(0, 100);
        j.number(at);
        j.number(at + rng.between(3, 12));
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.key("symbols");
    j.begin_array();
    j.end_array();
    j.key("urls");
    j.begin_array();
    for (std::uint64_t n = rng.below(2); n; --n) {
        j.begin_object();
        j.key("url");
        j.string(short_url(rng));
        j.key("expanded_url");
        j.string("http:\\/\\/example.jp\\/news\\/" + std::to_string(rng.below(1000000)) +
                 "?utm_source=tw&utm_medium=social");
        j.key("display_url");
        j.string("example.jp\\/news\\/\\u2026");
        j.key("indices");
        j.begin_array();
        j.number(static_cast<std::int64_t>(rng.between(0, 60)));
        j.number(static_cast<std::int64_t>(rng.between(61, 140)));
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.key("user_mentions");
    j.begin_array();
    for (std::uint64_t n = reply ? 1 + rng.below(2) : rng.below(2); n; --n) {
        std::uint64_t uid = 100000000 + rng.below(3000000000ULL);
        std::string name;
        append_utf8(name, rng.pick(JAPANESE), esc);
        j.begin_object();
        j.key("screen_name");
        j.string(screen_name(rng));
        j.key("name");
        j.string(name);
        j.key("id");
        j.number(uid);
        j.key("id_str");
        j.string(id_text(uid));
        j.key("indices");
        j.begin_array();
        j.number(0);
        j.number(static_cast<std::int64_t>(rng.between(5, 16)));
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.end_object();
    j.key("favorited");
    j.boolean(false);
    j.key("retweeted");
    j.boolean(false);
    if (rng.chance(20)) {
        j.key("possibly_sensitive");
        j.boolean(false);
    }
    j.key("lang");
    j.string(rng.chance(70) ? "ja" : "en");
    j.end_object();
}

void write_strings(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0001 ^ seed_variant);
    std::uint64_t next_id = 505874924095815681ULL;
    std::uint64_t first_id = next_id;
    j.begin_object();
    j.key("statuses");
    j.begin_array();
    while (j.bytes() < size) write_status(j, rng, next_id, false);
    j.end_array();
    j.key("search_metadata");
    j.begin_object();
    j.key("completed_in");
    j.decimal(87, 3);
    j.key("max_id");
    j.number(first_id);
    j.key("max_id_str");
    j.string(id_text(first_id));
    j.key("next_results");
    j.string("?max_id=" + id_text(next_id) + "&q=%E4%B8%80&count=100&include_entities=1");
    j.key("query");
    j.string("%E4%B8%80");
    j.key("count");
    j.number(100);
    j.key("since_id");
    j.number(0);
    j.end_object();
    j.end_object();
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

// A dictionary of id -> short name, until budget bytes have been written.
void write_names(Json& j, Rng& rng, const char* name, std::uint64_t base, std::uint64_t budget,
                 const char* const* words, std::size_t word_count) {
    std::uint64_t end = j.bytes() + budget;
    j.key(name);
    j.begin_object();
    std::uint64_t id = base;
    while (j.bytes() < end) {
        id += 1 + rng.below(3);
        j.key(id);
        std::string text = words[rng.below(word_count)];
        if (rng.chance(60)) {
            text += ' ';
            text += rng.pick(AREA_SIDES);
        }
        j.string(text);
    }
    j.end_object();
}

void write_id_array(Json& j, Rng& rng, std::uint64_t base, std::uint64_t count) {
    j.begin_array();
    for (std::uint64_t i = 0; i < count; ++i) j.number(base + rng.below(100000));
    j.end_array();
}

void write_objects(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0002 ^ seed_variant);
    // Shares of the document, in percent, as a catalogue spreads its bytes.
    j.begin_object();
    write_names(j, rng, "areaNames", 205705993, size * 4 / 100, AREA_WORDS,
                sizeof AREA_WORDS / sizeof *AREA_WORDS);
    j.key("audienceSubCategoryNames");
    j.begin_object();
    j.key(std::uint64_t{337100890});
    j.string("Abonné");
    j.key(std::uint64_t{337100891});
    j.string("Tarif réduit");
    j.end_object();
    j.key("blockNames");
    j.begin_object();
    j.end_object();

    std::uint64_t events_end = j.bytes() + size * 32 / 100;
    j.key("events");
    j.begin_object();
    std::uint64_t event_id = 138586341;
    while (j.bytes() < events_end) {
        event_id += 1 + rng.below(40);
        j.key(event_id);
        j.begin_object();
        j.key("description");
        if (rng.chance(80))
            j.null();
        else
            j.string(rng.pick(EVENT_WORDS));
        j.key("id");
        j.number(event_id);
        j.key("logo");
        if (rng.chance(50)) {
            j.null();
        } else {
            std::string logo = "\\/images\\/UE0AAAAA";
            append_alnum(logo, rng, 16);
            j.string(logo);
        }
        j.key("name");
        j.string(rng.pick(EVENT_WORDS));
        j.key("subTopicIds");
        write_id_array(j, rng, 337184200, 1 + rng.below(4));
        j.key("subjectCode");
        j.null();
        j.key("subtitle");
        if (rng.chance(85))
            j.null();
        else
            j.string(rng.pick(EVENT_WORDS));
        j.key("topicIds");
        write_id_array(j, rng, 107888000, 1 + rng.below(3));
        j.end_object();
    }
    j.end_object();

    std::uint64_t performances_end = j.bytes() + size * 47 / 100;
    j.key("performances");
    j.begin_array();
    std::uint64_t performance_id = 339887544;
    while (j.bytes() < performances_end) {
        performance_id += 1 + rng.below(20);
        j.begin_object();
        j.key("eventId");
        j.number(static_cast<std::uint64_t>(138586341 + rng.below(100000)));
        j.key("id");
        j.number(performance_id);
        j.key("logo");
        j.null();
        j.key("name");
        j.null();
        j.key("prices");
        j.begin_array();
        std::uint64_t categories = 1 + rng.below(4);
        for (std::uint64_t c = 0; c < categories; ++c) {
            j.begin_object();
            j.key("amount");
            j.number(static_cast<std::uint64_t>(500 * (10 + rng.below(200))));
            j.key("audienceSubCategoryId");
            j.number(std::uint64_t{337100890});
            j.key("seatCategoryId");
            j.number(338937295 + c);
            j.end_object();
        }
        j.end_array();
        j.key("seatCategories");
        j.begin_array();
        for (std::uint64_t c = 0; c < categories; ++c) {
            j.begin_object();
            j.key("areas");
            j.begin_array();
            for (std::uint64_t a = 1 + rng.below(8); a; --a) {
                j.begin_object();
                j.key("areaId");
                j.number(static_cast<std::uint64_t>(205705993 + rng.below(20)));
                j.key("blockIds");
                j.begin_array();
                j.end_array();
                j.end_object();
            }
            j.end_array();
            j.key("seatCategoryId");
            j.number(338937295 + c);
            j.end_object();
        }
        j.end_array();
        j.key("seatMapImage");
        j.null();
        j.key("start");
        j.number(static_cast<std::uint64_t>(1372701600000ULL + rng.below(40000000) * 1000));
        j.key("venueCode");
        j.string(rng.pick(VENUES));
        j.end_object();
    }
    j.end_array();

    write_names(j, rng, "seatCategoryNames", 338937200, size * 5 / 100, AREA_WORDS,
                sizeof AREA_WORDS / sizeof *AREA_WORDS);
    write_names(j, rng, "subTopicNames", 337184200, size * 4 / 100, EVENT_WORDS,
                sizeof EVENT_WORDS / sizeof *EVENT_WORDS);
    j.key("subjectNames");
    j.begin_object();
    j.end_object();
    write_names(j, rng, "topicNames", 107888000, size * 2 / 100, EVENT_WORDS,
                sizeof EVENT_WORDS / sizeof *EVENT_WORDS);

    std::uint64_t topics_end = j.bytes() + size * 6 / 100;
    j.key("topicSubTopics");
    j.begin_object();
    std::uint64_t topic = 107888000;
    while (j.bytes() < topics_end) {
        topic += 1 + rng.below(5);
        j.key(topic);
        write_id_array(j, rng, 337184200, 1 + rng.below(12));
    }
    j.end_object();

    j.key("venueNames");
    j.begin_object();
    static const char* const VENUE_NAMES[] = {"Salle Pleyel", "Grande salle Pierre Boulez",
                                              "Théâtre du Châtelet", "Salle Gaveau",
                                              "Amphithéâtre de la Cité"};
    for (std::size_t v = 0; v < sizeof VENUES / sizeof *VENUES; ++v) {
        j.key(VENUES[v]);
        j.string(VENUE_NAMES[v]);
    }
    j.end_object();
    j.end_object();
}

// ---------------------------------------------------------------------------
// numbers: GeoJSON polygons.

// A closed ring of points wandering round a centre, in units of 1e-7 degree.
void write_ring(Json& j, Rng& rng, std::int64_t lon, std::int64_t lat, std::int64_t radius,
                int places, bool noisy) {
    std::uint64_t points = 4 + rng.below(300);
    std::int64_t first_x = 0, first_y = 0;
    j.begin_array();
    for (std::uint64_t i = 0; i < points; ++i) {
        std::int64_t x, y;
        if (i + 1 == points) {
            x = first_x;
            y = first_y;
        } else {
            // A rough circle: a 16-step cosine table, interpolated, with a
            // jitter on the radius.
            static const int COS[16] = {1000, 924, 707, 383, 0, -383, -707, -924,
                                        -1000, -924, -707, -383, 0, 383, 707, 924};
            auto cosine = [](std::uint64_t turn) { // turn: 1/16384 of a circle
                std::size_t step = static_cast<std::size_t>(turn >> 10) % 16;
                std::int64_t within = static_cast<std::int64_t>(turn & 1023);
                std::int64_t a = COS[step], b = COS[(step + 1) % 16];
                return a + (b - a) * within / 1024;
            };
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
            j.value_start();
            if (noisy) {
                std::int64_t tail = static_cast<std::int64_t>(rng.below(100000000));
                j.write_decimal(v * 100000000 + (v < 0 ? -tail : tail), 15);
            } else {
                std::int64_t scale = 1;
                for (int p = places; p < 7; ++p) scale *= 10;
                j.write_decimal(v / scale, places);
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
    for (std::uint64_t holes = rng.chance(20) ? 1 + rng.below(2) : 0; holes; --holes)
        write_ring(j, rng, lon + rng.between(-radius / 4, radius / 4),
                   lat + rng.between(-radius / 4, radius / 4), radius / 5, places, noisy);
    j.end_array();
}

void write_numbers(Json& j, std::uint64_t size) {
    Rng rng(0x5eed0003 ^ seed_variant);
    static const char* const NAMES[] = {"Manhattan", "Brooklyn", "Île de la Cité", "Tiergarten",
                                        "Shinjuku", "Vila Madalena", "Kreuzberg", "Montmartre",
                                        "Parcel", "Lot", "Block", "Tract"};
    j.begin_object();
    j.key("type");
    j.string("FeatureCollection");
    j.key("features");
    j.begin_array();
    std::uint64_t feature = 0;
    while (j.bytes() < size) {
        ++feature;
        std::int64_t lon = rng.between(-1800000000, 1800000000);
        std::int64_t lat = rng.between(-850000000, 850000000);
        int places = static_cast<int>(rng.between(5, 7));
        bool noisy = rng.chance(10);
        bool multi = rng.chance(30);
        j.begin_object();
        j.key("type");
        j.string("Feature");
        j.key("id");
        j.number(feature);
        j.key("properties");
        j.begin_object();
        j.key("name");
        std::string name = rng.pick(NAMES);
        name += ' ';
        name += std::to_string(rng.below(1000));
        j.string(name);
        j.key("population");
        j.number(static_cast<std::uint64_t>(rng.below(2000000)));
        j.key("area_km2");
        j.decimal(static_cast<std::int64_t>(rng.below(10000000)), 3);
        j.key("density");
        // Exponent forms turn up in exported properties.
        char density[32];
        std::snprintf(density, sizeof density, "%u.%02ue-%u", static_cast<unsigned>(1 + rng.below(9)),
                      static_cast<unsigned>(rng.below(100)), static_cast<unsigned>(1 + rng.below(6)));
        j.number_text(density);
        j.key("elevation");
        j.number(static_cast<std::int64_t>(rng.between(-50, 3000)));
        j.key("source");
        if (rng.chance(70))
            j.null();
        else
            j.string("survey");
        j.end_object();
        j.key("geometry");
        j.begin_object();
        j.key("type");
        j.string(multi ? "MultiPolygon" : "Polygon");
        j.key("coordinates");
        if (multi) {
            j.begin_array();
            for (std::uint64_t p = 2 + rng.below(4); p; --p)
                write_polygon(j, rng, lon + rng.between(-20000000, 20000000),
                              lat + rng.between(-10000000, 10000000), places, noisy);
            j.end_array();
        } else {
            write_polygon(j, rng, lon, lat, places, noisy);
        }
        j.end_object();
        j.end_object();
    }
    j.end_array();
    j.end_object();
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
    std::fprintf(stderr, "usage: gen_corpus strings|objects|numbers SIZE[K|M|G] [--count FILE] [--seed N]\n");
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
    {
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
