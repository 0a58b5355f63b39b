// Writes one training document of the profile-guided build to standard
// output:
//
//   pgo_documents KIND SIZE
//
// KIND is one of
//   strings  a mail archive: long bodies full of escapes (\n \t \" \\ \/),
//            raw UTF-8 and \u escapes with surrogate pairs, short fields
//   objects  a pretty-printed stock list: objects keyed by numeric ids,
//            many small objects, short strings, nulls, small integers,
//            arrays of ids, empty containers
//   numbers  sensor tracks: deep arrays of decimals of varying precision
//            (long binary-float fractions too), negative numbers, integers
//            and exponent forms
// SIZE is a byte count with an optional K or M suffix; the document ends
// with the first message, item or track that takes it past SIZE.
//
// These documents are the training's own and stay as they are: the numbers
// come from a generator written here and every byte is formatted with
// integer arithmetic, so the output depends on KIND and SIZE alone, on any
// machine (a cross build runs this under an emulator). The benchmark's
// documents (bench/gen_corpus.cpp) are of the same three shapes but are
// never used here, so the benchmark measures the program as a user gets it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// xorshift64*: small, and the same sequence everywhere. Each draw is a
// statement of its own below: the operands of + are evaluated in an order
// the compiler chooses, which differs between targets.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545f4914f6cdd1dULL) >> 32);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    bool percent(std::uint32_t p) { return below(100) < p; }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) {
        return items[below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint64_t state_;
};

// Writes JSON text with its commas and, when indent is set, one member or
// element per line; the string pieces given to it are JSON string text.
class Writer {
public:
    explicit Writer(int indent) : indent_(indent) {}

    std::uint64_t size() const { return written_; }

    void open(char bracket) {
        start_value();
        put(bracket);
        first_[++depth_] = true;
    }
    void close(char bracket) {
        bool empty = first_[depth_--];
        if (indent_ && !empty) line_break();
        put(bracket);
    }
    void key(const std::string& name) {
        start_item();
        put('"');
        put(name);
        put(indent_ ? "\": " : "\":");
        after_key_ = true;
    }
    void string(const std::string& text) {
        start_value();
        put('"');
        put(text);
        put('"');
    }
    // A number or literal already formatted.
    void bare(const std::string& text) {
        start_value();
        put(text);
    }
    void finish() {
        put('\n');
        flush();
        if (std::fflush(stdout) != 0) {
            std::perror("pgo_documents: write");
            std::exit(1);
        }
    }

private:
    void put(char c) {
        buffer_ += c;
        ++written_;
        if (buffer_.size() >= 1 << 16) flush();
    }
    void put(const std::string& text) {
        buffer_ += text;
        written_ += text.size();
        if (buffer_.size() >= 1 << 16) flush();
    }
    void flush() {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
            std::perror("pgo_documents: write");
            std::exit(1);
        }
        buffer_.clear();
    }
    void line_break() {
        put('\n');
        put(std::string(static_cast<std::size_t>(depth_ * indent_), ' '));
    }
    void start_item() {
        if (depth_ == 0) return;
        if (!first_[depth_]) put(',');
        first_[depth_] = false;
        if (indent_) line_break();
    }
    void start_value() {
        if (after_key_)
            after_key_ = false;
        else
            start_item();
    }

    std::string buffer_;
    std::uint64_t written_ = 0;
    int indent_;
    int depth_ = 0;
    bool first_[16] = {}; // the documents below nest 7 deep at most
    bool after_key_ = false;
};

std::string decimal(std::int64_t units, int places) {
    std::string sign = units < 0 ? "-" : "";
    std::uint64_t magnitude = static_cast<std::uint64_t>(units < 0 ? -units : units);
    std::uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    std::string fraction = std::to_string(magnitude % scale);
    fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
    return sign + std::to_string(magnitude / scale) + (places ? "." + fraction : "");
}

std::string number(std::int64_t n) { return std::to_string(n); }

std::string two_digits(std::uint32_t n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// A whole number in [-half, half).
std::int64_t centred(Random& random, std::uint32_t half) {
    return static_cast<std::int64_t>(random.below(2 * half)) - half;
}

// ---------------------------------------------------------------- strings

const char* const WORDS[] = {
    "meeting", "agenda", "draft", "please", "review", "attached", "thanks", "tomorrow", "budget",
    "report", "the", "a", "of", "and", "to", "is", "for", "we", "will", "send", "next", "week",
    "on", "with", "notes", "minutes", "client", "release", "schedule", "again", "see", "below",
};
// Plain UTF-8, written raw or as \u escapes (pairs above U+FFFF).
const char* const FOREIGN[] = {
    "größer", "Ñandú", "çà et là", "Ørsted", "Αθήνα", "Київ", "北京市", "ソフトウェア",
    "서울", "مرحبا", "שלום", "ĳsbeer", "Þórsmörk", "€100", "“quoted”", "…",
    "会議の議事録", "よろしくお願いします", "添付ファイル", "来週の予定", "Привет, коллеги",
    "Καλημέρα σας", "東京都渋谷区", "감사합니다",
};
const char* const SYMBOLS[] = {"🙂", "📎", "🚀", "✅", "⚠️", "👋", "🎂", "🤝"};

void append_escaped_utf8(std::string& out, const char* text, bool as_escapes) {
    static const char HEX[] = "0123456789ABCDEF";
    auto unit = [&](std::uint32_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(u >> shift) & 15];
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        int length = *p < 0x80 ? 1 : *p >= 0xf0 ? 4 : *p >= 0xe0 ? 3 : 2;
        if (!as_escapes || length == 1) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
            p += length;
            continue;
        }
        std::uint32_t code = *p & (0x7f >> length);
        for (int i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3f);
        p += length;
        if (code >= 0x10000) {
            unit(0xd800 + ((code - 0x10000) >> 10));
            unit(0xdc00 + ((code - 0x10000) & 0x3ff));
        } else {
            unit(code);
        }
    }
}

// Text of about length bytes, foreign_percent of its words in other scripts
// than Latin.
std::string body(Random& random, bool as_escapes, std::uint32_t foreign_percent, std::size_t length) {
    std::string text;
    while (text.size() < length) {
        std::uint32_t roll = random.below(100);
        if (roll < 62) {
            if (random.percent(foreign_percent)) {
                append_escaped_utf8(text, random.pick(FOREIGN), as_escapes);
            } else {
                text += random.pick(WORDS);
            }
            text += ' ';
        } else if (roll < 68) {
            append_escaped_utf8(text, random.pick(SYMBOLS), as_escapes);
        } else if (roll < 78) {
            text += random.percent(50) ? "\\n\\n" : random.percent(20) ? "\\r\\n" : ".\\n";
        } else if (roll < 83) {
            text += "\\\"";
            text += random.pick(WORDS);
            text += "\\\" ";
        } else if (roll < 87) {
            text += "https:\\/\\/files.example.org\\/d\\/" + number(random.below(1000000)) + " ";
        } else if (roll < 90) {
            text += "\\\\share\\\\" + std::string(random.pick(WORDS)) + " ";
        } else if (roll < 93) {
            text += "\\t";
        } else {
            text += ", ";
        }
    }
    return text;
}

void write_strings(Writer& out, std::uint64_t size) {
    Random random(0x6d61696c);
    out.open('{');
    out.key("archive");
    out.open('{');
    out.key("folder");
    out.string("inbox");
    out.key("messages");
    out.open('[');
    for (std::int64_t id = 7000; out.size() < size; id += 1 + random.below(9)) {
        // Mail in other scripts comes with its non-ASCII text escaped more
        // often than not.
        bool foreign = random.percent(40);
        std::uint32_t foreign_percent = foreign ? 70 : 8;
        bool as_escapes = random.percent(foreign ? 60 : 20);
        out.open('{');
        out.key("id");
        out.bare(number(id));
        out.key("from");
        out.open('{');
        out.key("name");
        std::string name;
        append_escaped_utf8(name, random.pick(FOREIGN), as_escapes);
        out.string(name);
        out.key("address");
        std::string address = random.pick(WORDS);
        address += "." + number(random.below(100)) + "@example.org";
        out.string(address);
        out.key("known");
        out.bare(random.percent(70) ? "true" : "false");
        out.key("messages");
        out.bare(number(random.below(40000)));
        out.key("avatar");
        if (random.percent(40))
            out.bare("null");
        else
            out.string("https:\\/\\/img.example.org\\/a\\/" + number(random.below(900000)) + ".png");
        out.key("timezone");
        out.string(random.percent(50) ? "UTC" : "Europe\\/Berlin");
        out.key("admin");
        out.bare(random.percent(5) ? "true" : "false");
        out.close('}');
        out.key("size");
        out.bare(number(200 + random.below(90000)));
        out.key("read");
        out.bare(random.percent(80) ? "true" : "false");
        out.key("flagged");
        out.bare(random.percent(10) ? "true" : "null");
        out.key("date");
        std::string date = "2022-" + two_digits(1 + random.below(12));
        date += "-" + two_digits(1 + random.below(28));
        date += "T" + two_digits(random.below(24));
        date += ":" + two_digits(random.below(60)) + ":00Z";
        out.string(date);
        out.key("subject");
        out.string(body(random, as_escapes, foreign_percent, 8 + random.below(50)));
        out.key("body");
        out.string(body(random, as_escapes, foreign_percent, 20 + random.below(700)));
        out.key("labels");
        out.open('[');
        for (std::uint32_t n = random.below(4); n; --n) out.string(random.pick(WORDS));
        out.close(']');
        out.key("in_reply_to");
        if (random.percent(60))
            out.bare("null");
        else
            out.bare(number(id - 1 - random.below(500)));
        out.key("attachments");
        out.open('[');
        for (std::uint32_t n = random.percent(70) ? 0 : 1 + random.below(3); n; --n) {
            out.open('{');
            out.key("filename");
            std::string filename = random.pick(WORDS);
            filename += "_" + number(random.below(100)) + ".pdf";
            out.string(filename);
            out.key("bytes");
            out.bare(number(1000 + random.below(9000000)));
            out.key("inline");
            out.bare(random.percent(20) ? "true" : "false");
            out.close('}');
        }
        out.close(']');
        out.close('}');
    }
    out.close(']');
    out.close('}');
    out.close('}');
}

// ---------------------------------------------------------------- objects

const char* const PRODUCTS[] = {"bolt M6", "washer", "hinge, brass", "cable tie", "fuse 5A",
                                "drill bit 8mm", "sandpaper", "glue", "tape", "hook"};
const char* const PLACES[] = {"aisle 3", "shelf B", "back room", "yard", "loading bay"};

void write_id_list(Writer& out, Random& random, std::int64_t base, std::uint32_t count) {
    out.open('[');
    for (std::uint32_t i = 0; i < count; ++i) out.bare(number(base + random.below(90000)));
    out.close(']');
}

void write_objects(Writer& out, std::uint64_t size) {
    Random random(0x73746f636b);
    out.open('{');
    out.key("inventory");
    out.open('{');
    out.key("places");
    out.open('{');
    for (std::size_t i = 0; i < sizeof PLACES / sizeof *PLACES; ++i) {
        out.key(number(410 + static_cast<std::int64_t>(i)));
        out.string(PLACES[i]);
    }
    out.close('}');
    out.key("discontinued");
    out.open('[');
    out.close(']');
    out.key("items");
    out.open('{');
    for (std::int64_t id = 52000000; out.size() < size; id += 1 + random.below(30)) {
        out.key(number(id));
        out.open('{');
        out.key("id");
        out.bare(number(id));
        out.key("name");
        out.string(random.pick(PRODUCTS));
        out.key("sku");
        std::string sku = "SK-" + number(random.below(100000));
        if (random.percent(30)) sku += "-B";
        out.string(sku);
        out.key("unit");
        out.string(random.percent(70) ? "piece" : "box");
        out.key("note");
        if (random.percent(75))
            out.bare("null");
        else
            out.string(body(random, false, 10, 10 + random.below(60)));
        out.key("stock");
        out.open('[');
        for (std::uint32_t n = 1 + random.below(3); n; --n) {
            out.open('{');
            out.key("place");
            out.bare(number(410 + random.below(5)));
            out.key("count");
            out.bare(number(random.below(500)));
            out.key("reserved");
            out.open('[');
            out.close(']');
            out.close('}');
        }
        out.close(']');
        out.key("supplierIds");
        write_id_list(out, random, 9100000, 1 + random.below(4));
        out.key("price");
        out.bare(number(100 * (1 + random.below(300))));
        out.key("extra");
        out.open('{');
        out.close('}');
        out.close('}');
    }
    out.close('}');
    out.close('}');
    out.close('}');
}

// ---------------------------------------------------------------- numbers

// A run of points wandering from (x, y): pairs, or triples with a height.
// Coordinates have the track's precision, or the long fractions that binary
// floating point leaves in exported data.
void write_points(Writer& out, Random& random, std::int64_t x, std::int64_t y, int places,
                  bool float_tails, bool heights) {
    out.open('[');
    for (std::uint32_t point = 3 + random.below(200); point; --point) {
        x += centred(random, 1000);
        y += centred(random, 1000);
        out.open('[');
        for (std::int64_t v : {x * 997, y * 1009}) {
            if (float_tails)
                out.bare(decimal(v * 1000000000 + centred(random, 500000000), 16));
            else
                out.bare(decimal(v, places));
        }
        if (heights)
            out.bare(random.percent(10) ? number(random.below(3000)) : decimal(random.below(90000), 1));
        out.close(']');
    }
    out.close(']');
}

void write_numbers(Writer& out, std::uint64_t size) {
    Random random(0x74726b);
    out.open('{');
    out.key("unit");
    out.string("m");
    out.key("survey");
    out.open('{');
    out.key("tracks");
    out.open('[');
    for (std::int64_t track = 1; out.size() < size; ++track) {
        int places = 2 + static_cast<int>(random.below(6));
        bool float_tails = random.percent(12);
        bool heights = random.percent(30);
        // Some tracks group their segments one level deeper.
        bool grouped = random.percent(30);
        std::int64_t x = centred(random, 1000000), y = centred(random, 1000000);
        out.open('{');
        out.key("track");
        out.bare(number(track));
        out.key("scale");
        std::string scale = number(1 + random.below(9));
        scale += "." + number(random.below(10));
        scale += "e-" + number(1 + random.below(4));
        out.bare(scale);
        out.key("offset");
        out.bare(number(centred(random, 5000)));
        out.key("geometry");
        out.open('{');
        out.key("kind");
        out.string(grouped ? "groups" : "segments");
        out.key("segments");
        out.open('[');
        for (std::uint32_t group = grouped ? 2 + random.below(3) : 1; group; --group) {
            if (grouped) out.open('[');
            for (std::uint32_t segment = 1 + random.below(3); segment; --segment)
                write_points(out, random, x, y, places, float_tails, heights);
            if (grouped) out.close(']');
        }
        out.close(']');
        out.close('}');
        out.close('}');
    }
    out.close(']');
    out.close('}');
    out.close('}');
}

bool parse_size(const char* text, std::uint64_t& size) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *text == '-') return false;
    std::uint64_t unit = *end == 'K' ? 1 << 10 : *end == 'M' ? 1 << 20 : 1;
    if (unit != 1) ++end;
    size = n * unit;
    return *end == '\0';
}

int usage() {
    std::fprintf(stderr, "usage: pgo_documents strings|objects|numbers SIZE[K|M]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 0;
    if (argc != 3 || !parse_size(argv[2], size)) return usage();
    const std::string kind = argv[1];
    Writer out(kind == "objects" ? 2 : 0);
    if (kind == "strings")
        write_strings(out, size);
    else if (kind == "objects")
        write_objects(out, size);
    else if (kind == "numbers")
        write_numbers(out, size);
    else
        return usage();
    out.finish();
    return 0;
}
