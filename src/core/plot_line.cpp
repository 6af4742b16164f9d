// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_line.h"

#include "config.h"
#include "language.h"
#include "util.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace plot {

namespace {

using Json = config::Json;

// Reads and writes plot line definitions as JSON and turns received bytes into samples for them.
// check_line() is the shared gate: from_json() refuses a file over a definition it rejects, and
// Parser::set_lines() leaves out frame definitions that fail it. set_lines() sorts the definitions
// by source and must run before feed() can give samples. feed() hands bytes to the text and frame
// assemblers, which hold partial input between calls, and values that were read go through take(),
// which scales them into the caller's vector.
constexpr const char* source_names[] = {"byte", "text", "frame"};
// The name tables are indexed by enum value, so their order must follow Source and ValueType. The
// lookup loops below carry the sizes 3 and 7, which must grow with them.
constexpr const char* type_names[] = {"u8", "i8", "u16", "i16", "u32", "i32", "f32"};

bool blank(char c) {
    // '\n' is not listed because text lines are already cut there before their fields are split.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool hard_separator(char c) {
    return c == ',' || c == ';';
}

// A whole field as a finite number: an optional sign, digits, a point, an exponent.
bool to_number(const char* p, std::size_t n, double& value) {
    // from_chars accepts '-' but not '+', so the plus is stripped here. Without the second sign
    // check "+-5" would then be read as -5.
    if (n > 0 && *p == '+') {
        ++p;
        --n;
        if (n > 0 && *p == '-') return false;
    }
    if (n == 0) return false;
    const char* end = p + n;
    const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    // The whole field must be used up, so "12ab" fails. from_chars also reads "inf" and "nan",
    // which the last test refuses.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The first colours handed out: told apart at a glance, also by most colour-blind readers.
const char* const palette_base[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                    "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};

QString line_error(std::size_t index, const QString& why) {
    return language::tr("Plot line error").arg(index + 1).arg(why);
}

} // namespace

QString source_name(Source source) {
    return QString::fromLatin1(source_names[int(source)]);
}

std::optional<Source> source_from_name(const QString& name) {
    // The comparison is exact, so "Byte" is unknown although "byte" is known.
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(source_names[i])) return Source(i);
    return std::nullopt;
}

QString type_name(ValueType type) {
    return QString::fromLatin1(type_names[int(type)]);
}

std::optional<ValueType> type_from_name(const QString& name) {
    for (int i = 0; i < 7; ++i)
        if (name == QLatin1String(type_names[i])) return ValueType(i);
    return std::nullopt;
}

int value_size(ValueType type) {
    switch (type) {
    case ValueType::U8:
    case ValueType::I8:
        return 1;
    case ValueType::U16:
    case ValueType::I16:
        return 2;
    case ValueType::U32:
    case ValueType::I32:
    case ValueType::F32:
        return 4;
    }
    return 1;
}

QString palette_color(int n) {
    if (n >= 0 && n < 8) return QString::fromLatin1(palette_base[n]);
    // Beyond the base colours: hues a golden angle apart, so that each new one falls in the
    // widest gap left, at two levels of brightness in turn.
    const double h = std::fmod(15.0 + 137.50776405 * double(std::max(0, n - 8)), 360.0) / 60.0;
    const double v = n % 2 ? 0.62 : 0.85;
    const double s = 0.75;
    const double c = v * s;
    // The usual HSV to RGB conversion: c is the strongest channel before m lifts all three, and x
    // the middle one. For n = 8 the hue is 15 degrees, so h = 0.25, c = 0.6375, x = 0.159 and m =
    // 0.2125, which gives "#d95f36".
    const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (int(h)) {
    case 0:
        r = c, g = x;
        break;
    case 1:
        r = x, g = c;
        break;
    case 2:
        g = c, b = x;
        break;
    case 3:
        g = x, b = c;
        break;
    case 4:
        r = x, b = c;
        break;
    default:
        r = c, b = x;
        break;
    }
    const double m = v - c;
    const auto digit = [m](double part) { return std::clamp(int(std::lround((part + m) * 255)), 0, 255); };
    return QString::asprintf("#%02x%02x%02x", digit(r), digit(g), digit(b));
}

bool usable_color(const QString& color) {
    // The leading '#' is not counted. An empty text gives -1 and so matches none of the lengths.
    const qsizetype digits = color.size() - 1;
    return util::is_color(color) && (digits == 3 || digits == 6 || digits == 8);
}

QString check_line(const Line& line) {
    // Returns the first reason found, so the order of these tests decides which text the user
    // sees.
    if (line.name.trimmed().isEmpty()) return language::tr("Plot no name");
    if (!usable_color(line.color)) return language::tr("Plot bad color");
    if (!std::isfinite(line.zoom) || line.zoom == 0) return language::tr("Plot bad zoom");
    if (!std::isfinite(line.offset)) return language::tr("Plot bad offset");
    // Only the members that the source uses are checked: a byte line with a column of -1 passes.
    switch (line.source) {
    case Source::Byte:
        break;
    case Source::TextField:
        // A key takes precedence over the column, which is then left unchecked.
        if (!line.key.isEmpty()) {
            for (QChar c : line.key)
                if (c.isSpace() || c == u',' || c == u';' || c == u'=' || c == u':')
                    return language::tr("Plot bad key");
        } else if (line.column < 0 || line.column > max_column) {
            return language::tr("Plot bad column").arg(max_column);
        }
        break;
    case Source::Frame: {
        if (line.start.isEmpty() || line.start.size() > max_start_size)
            return language::tr("Plot bad start").arg(max_start_size);
        // The marker is not empty here, so this is its size. A frame may consist of the marker
        // alone, with the value lying inside it.
        const int least = std::max<int>(1, int(line.start.size()));
        if (line.frame_size < least || line.frame_size > max_frame_size)
            return language::tr("Plot bad frame size").arg(least).arg(max_frame_size);
        const int size = value_size(line.type);
        // Subtracting from frame_size avoids the overflow that value_at + size could have. With a
        // frame of 8 bytes and an f32, value_at may be 0 to 4; with a frame of 1 byte and a u32
        // the limit is -3, so no position fits.
        if (line.value_at < 0 || line.value_at > line.frame_size - size)
            return language::tr("Plot value outside").arg(size).arg(line.value_at).arg(line.frame_size);
        break;
    }
    }
    return {};
}

QByteArray to_json(const std::vector<Line>& lines) {
    // The outer object is put together by hand so that each definition can be dumped compactly on
    // a line of its own.
    QByteArray out("{\n  \"lines\": [");
    bool first = true;
    for (const Line& l : lines) {
        Json j = Json::object();
        j["name"] = l.name.toStdString();
        j["source"] = source_name(l.source).toStdString();
        j["key"] = l.key.toStdString();
        j["column"] = l.column;
        j["start"] = l.start.toHex(' ').toUpper().toStdString();
        j["frame_size"] = l.frame_size;
        j["value_at"] = l.value_at;
        j["type"] = type_name(l.type).toStdString();
        j["big_endian"] = l.big_endian;
        j["zoom"] = l.zoom;
        j["offset"] = l.offset;
        j["color"] = l.color.toStdString();
        j["visible"] = l.visible;
        out += first ? "\n    " : ",\n    ";
        first = false;
        // Text as written (no \u escapes), so names stay readable in the file.
        out += QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Without definitions the bracket closes at once, as "lines": [], which from_json() accepts as
    // an empty list.
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::vector<Line> from_json(const QByteArray& json) {
    Json doc;
    try {
        doc = Json::parse(json.constData(), json.constData() + json.size());
    } catch (const Json::parse_error& e) {
        throw LineFileError(language::tr("Plot file not JSON").arg(qulonglong(e.byte)));
    } catch (const Json::exception&) {
        // The parser's only other failure: a number beyond what a double holds (1e999).
        throw LineFileError(language::tr("Plot file bad number"));
    }
    // The size test also refuses extra members beside "lines".
    if (!doc.is_object() || doc.size() != 1 || !doc.contains("lines") || !doc["lines"].is_array())
        throw LineFileError(language::tr("Plot file no lines"));
    const Json& items = doc["lines"];
    if (items.size() > std::size_t(max_lines))
        throw LineFileError(language::tr("Plot file too many").arg(max_lines));

    std::vector<Line> lines;
    // Remembers which definitions gave no colour; afterwards the default of Line could not be told
    // from the same colour written in the file.
    std::vector<std::size_t> colorless;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        if (!item.is_object()) throw LineFileError(line_error(i, language::tr("Plot not object")));
        // Always throws, so in the readers below a value is fetched only after its JSON type has
        // been confirmed.
        auto fail = [i](const char* key, const std::string& member) {
            throw LineFileError(line_error(i, language::tr(key).arg(QString::fromStdString(member))));
        };
        auto text = [&](const std::string& k, const Json& v) {
            if (!v.is_string()) fail("Plot want text", k);
            return QString::fromStdString(v.get<std::string>());
        };
        auto whole = [&](const std::string& k, const Json& v) {
            // A number written with a point or an exponent is not an integer to the JSON library,
            // so 1.0 is refused here.
            if (!v.is_number_integer()) fail("Plot want integer", k);
            // Unsigned values are compared as such: one above the range of int64_t would change
            // its value if it were fetched as signed.
            if (v.is_number_unsigned()) {
                if (v.get<std::uint64_t>() > std::uint64_t(INT_MAX)) fail("Plot out of range", k);
                return int(v.get<std::uint64_t>());
            }
            const std::int64_t n = v.get<std::int64_t>();
            if (n < INT_MIN || n > INT_MAX) fail("Plot out of range", k);
            return int(n);
        };
        auto number = [&](const std::string& k, const Json& v) {
            if (!v.is_number()) fail("Plot want number", k);
            return v.get<double>();
        };
        auto flag = [&](const std::string& k, const Json& v) {
            if (!v.is_boolean()) fail("Plot want bool", k);
            return v.get<bool>();
        };
        for (const char* required : {"name", "source"})
            if (!item.contains(required)) fail("Plot missing member", required);

        Line line;
        for (auto it = item.begin(); it != item.end(); ++it) {
            const std::string& k = it.key();
            const Json& v = it.value();
            if (k == "name") {
                line.name = text(k, v);
            } else if (k == "source") {
                const auto s = source_from_name(text(k, v));
                if (!s) throw LineFileError(line_error(i, language::tr("Plot bad source")));
                line.source = *s;
            } else if (k == "key") {
                line.key = text(k, v);
            } else if (k == "column") {
                line.column = whole(k, v);
            } else if (k == "start") {
                const QString hex = text(k, v);
                // The parse error of the hex text is turned into a LineFileError that names the
                // line, so callers need to catch only one type.
                try {
                    line.start = util::hexstr_to_bytes(hex);
                } catch (const HexParseError&) {
                    throw LineFileError(line_error(i, language::tr("Plot bad start").arg(max_start_size)));
                }
            } else if (k == "frame_size") {
                line.frame_size = whole(k, v);
            } else if (k == "value_at") {
                line.value_at = whole(k, v);
            } else if (k == "type") {
                const auto t = type_from_name(text(k, v));
                if (!t) throw LineFileError(line_error(i, language::tr("Plot bad type")));
                line.type = *t;
            } else if (k == "big_endian") {
                line.big_endian = flag(k, v);
            } else if (k == "zoom") {
                line.zoom = number(k, v);
            } else if (k == "offset") {
                line.offset = number(k, v);
            } else if (k == "color") {
                line.color = text(k, v);
            } else if (k == "visible") {
                line.visible = flag(k, v);
            } else {
                // Refusing unknown names means that a misspelt "colour" is reported instead of
                // quietly leaving the default in place.
                fail("Plot unknown member", k);
            }
        }
        // Checked only after the last member is read, because limits depend on one another:
        // value_at is judged against frame_size and type.
        const QString why = check_line(line);
        if (!why.isEmpty()) throw LineFileError(line_error(i, why));
        if (!item.contains("color")) colorless.push_back(i);
        lines.push_back(std::move(line));
    }
    // Lines written without a colour each get one of their own, none that another line of the
    // file already has.
    QStringList used;
    // Palette colours are lower case, so colours from the file are lowered to compare equal as
    // text.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::find(colorless.begin(), colorless.end(), i) == colorless.end())
            used << lines[i].color.toLower();
    // The counter runs on across lines. If only the second of three lines has a colour, "#1F77B4",
    // the first line skips palette entry 0 and gets "#ff7f0e", and the third gets "#2ca02c".
    int next = 0;
    for (std::size_t i : colorless) {
        QString color = palette_color(next++);
        // The palette does not repeat within far more than max_lines colours.
        while (used.contains(color) && next < 4096)
            color = palette_color(next++);
        used << color;
        lines[i].color = color;
    }
    return lines;
}

// ---- Parser ---------------------------------------------------------------------------

void Parser::set_lines(std::vector<Line> lines) {
    // The lists below hold indexes into m_lines, so they are rebuilt whenever it is replaced.
    m_lines = std::move(lines);
    m_byte_lines.clear();
    m_text_lines.clear();
    m_keys.clear();
    m_frames.clear();
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const Line& l = m_lines[i];
        switch (l.source) {
        case Source::Byte:
            m_byte_lines.push_back(i);
            break;
        case Source::TextField:
            m_text_lines.push_back(i);
            // Runs parallel to m_text_lines: text_line() uses the same position in both. An empty
            // key is stored too, to keep them in step.
            m_keys.push_back(l.key.toStdString());
            break;
        case Source::Frame: {
            // Definitions that a panel let through unchecked would read outside the frame.
            if (!check_line(l).isEmpty()) break;
            // Definitions with the same marker and frame size share one group, so their frame is
            // gathered once and yields a value for each of them.
            auto same = std::find_if(m_frames.begin(), m_frames.end(), [&](const FrameGroup& g) {
                return g.start == l.start && g.frame_size == l.frame_size;
            });
            if (same == m_frames.end()) {
                m_frames.push_back(FrameGroup{l.start, l.frame_size, {}, {}});
                // push_back may move the groups, so the iterator is taken anew.
                same = m_frames.end() - 1;
                same->held.reserve(std::size_t(l.frame_size));
            }
            same->lines.push_back(i);
            break;
        }
        }
    }
    reset();
}

void Parser::reset() {
    m_tail.clear();
    m_overlong = false;
    // The groups themselves stay, so parsing can go on with the same definitions; each one looks
    // for its marker from the start.
    for (FrameGroup& g : m_frames)
        g.held.clear();
    m_malformed = 0;
}

bool Parser::take(int line, double value, std::vector<Sample>& out) const {
    const Line& l = m_lines[std::size_t(line)];
    // A finite reading can still leave the range of a double once scaled (1e308 x 10): such a
    // point could be neither drawn nor fitted nor exported as a number.
    const double scaled = value * l.zoom + l.offset;
    if (!std::isfinite(scaled)) return false;
    out.push_back(Sample{line, scaled});
    return true;
}

void Parser::feed(const char* data, std::size_t n, std::vector<Sample>& out) {
    // Without definitions nothing is held or counted.
    if (m_lines.empty() || n == 0) return;
    // Byte and frame definitions need to see each single byte; without them the search for line
    // ends can skip ahead with memchr. Both ways must give the same samples and counts.
    if (m_byte_lines.empty() && m_frames.empty()) {
        // Text only: whole lines straight from the chunk, only the unfinished end is copied.
        const char* p = data;
        const char* end = data + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* stop = nl ? nl : end;
            const std::size_t len = std::size_t(stop - p);
            // Nothing is held from an earlier chunk, so the line is parsed where it lies, without
            // a copy.
            if (nl && m_tail.empty() && !m_overlong) {
                if (len > max_text_line)
                    ++m_malformed;
                else
                    text_line(p, len, out);
            } else {
                if (!m_overlong) {
                    // With 4000 bytes held and 200 more, 4200 passes the limit of 4096 and the
                    // held text is dropped. The line is counted later, when its '\n' arrives, so
                    // it counts once however many chunks it spans.
                    if (m_tail.size() + len > max_text_line) {
                        m_overlong = true;
                        m_tail.clear();
                    } else {
                        m_tail.append(p, len);
                    }
                }
                // The line end takes the same way as in the byte-by-byte path, which parses or
                // counts the held line and clears the state.
                if (nl) text_byte('\n', out);
            }
            p = nl ? nl + 1 : end;
        }
        return;
    }
    const bool text = !m_text_lines.empty();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Collected over the byte definitions, so a byte counts as malformed once even if several
        // of them fail. The others still get their samples.
        bool bad = false;
        for (int b : m_byte_lines)
            bad |= !take(b, double(static_cast<unsigned char>(c)), out);
        if (bad) ++m_malformed;
        if (text) text_byte(c, out);
        // Each group follows the bytes on its own, so frames of different groups may overlap.
        for (FrameGroup& g : m_frames)
            frame_byte(g, c, out);
    }
}

void Parser::text_byte(char c, std::vector<Sample>& out) {
    if (c != '\n') {
        if (m_overlong) return;
        // Exactly max_text_line bytes are still accepted; the next one drops the line. Further
        // bytes are then ignored up to the '\n'.
        if (m_tail.size() >= max_text_line) {
            m_overlong = true;
            m_tail.clear();
            return;
        }
        m_tail.push_back(c);
        return;
    }
    if (m_overlong) {
        ++m_malformed;
        m_overlong = false;
    } else {
        text_line(m_tail.data(), m_tail.size(), out);
    }
    // text_line() reads m_tail in place through pointers, so it may be cleared only after that
    // call.
    m_tail.clear();
}

void Parser::text_line(const char* p, std::size_t n, std::vector<Sample>& out) {
    // Removes the '\r' of a "\r\n" line end, and repeated ones too.
    while (n > 0 && p[n - 1] == '\r')
        --n;
    // Fields: ',' and ';' separate (an empty field between them counts as a column), blanks
    // separate within what they leave, and runs of blanks count as one.
    m_fields.clear();
    bool any = false;
    std::size_t piece = 0;
    // i runs up to n inclusive, so the end of the line closes the last piece as a separator would.
    // "1, 2 3,,4" gives the fields 1, 2, 3, an empty one and 4, so the 4 is column 4.
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n && !hard_separator(p[i])) continue;
        bool token = false;
        std::size_t j = piece;
        while (j < i) {
            while (j < i && blank(p[j]))
                ++j;
            const std::size_t from = j;
            while (j < i && !blank(p[j]))
                ++j;
            if (j > from) {
                m_fields.emplace_back(p + from, j - from);
                token = true;
            }
        }
        if (!token) m_fields.emplace_back(p + piece, 0);
        // i < n means that a separator was met: a line of just "," is not blank, and its empty
        // fields count as malformed for a column definition.
        any = any || token || i < n;
        piece = i + 1;
    }
    if (!any) return; // an empty or blank line carries nothing

    bool bad = false;
    double value = 0;
    for (std::size_t t = 0; t < m_text_lines.size(); ++t) {
        const int line = m_text_lines[t];
        const std::string& key = m_keys[t];
        if (key.empty()) {
            const std::size_t column = std::size_t(m_lines[std::size_t(line)].column);
            // The tests run in this order: the column must exist before it is read, and take()
            // gets a value only when the field was a number.
            if (!(column < m_fields.size() &&
                  to_number(m_fields[column].first, m_fields[column].second, value) &&
                  take(line, value, out)))
                bad = true;
            continue;
        }
        // name=value or name:value in one field, or "name:" / "name=" and the value as the next.
        for (std::size_t f = 0; f < m_fields.size(); ++f) {
            const auto [fp, fn] = m_fields[f];
            // The field must be longer than the key, so that a separator can follow it. That
            // separator also keeps the key "temp" from matching "temperature=5".
            if (fn <= key.size() || std::memcmp(fp, key.data(), key.size()) != 0) continue;
            const char sep = fp[key.size()];
            if (sep != '=' && sep != ':') continue;
            const char* vp = fp + key.size() + 1;
            std::size_t vn = fn - key.size() - 1;
            // "temp: 21.5" is split at the blank into "temp:" and "21.5", so the value is taken
            // from the next field. With no next field the value stays empty and the line counts as
            // malformed.
            if (vn == 0 && f + 1 < m_fields.size()) {
                vp = m_fields[f + 1].first;
                vn = m_fields[f + 1].second;
            }
            if (!(to_number(vp, vn, value) && take(line, value, out))) bad = true;
            // The first match decides, even if its value is bad: "t=1 t=2" gives 1.
            break;
        }
    }
    // A text line counts once, however many definitions failed on it. Samples of the others have
    // already been appended.
    if (bad) ++m_malformed;
}

void Parser::frame_byte(FrameGroup& g, char c, std::vector<Sample>& out) {
    // Until the marker is complete, held is a beginning of it; after that, bytes are gathered
    // without a look at their values, so a marker inside the frame does not start a new one.
    g.held.push_back(c);
    const std::size_t marker = std::size_t(g.start.size());
    const std::size_t have = g.held.size();
    if (have <= marker && g.held[have - 1] != g.start[qsizetype(have - 1)]) {
        // Not the marker after all: keep the longest end of what was held that could still
        // begin one (a marker like AA AA 55 inside AA AA AA 55).
        std::size_t drop = 1;
        // With the marker AA AA 55 and AA AA AA held, dropping one byte leaves AA AA, which still
        // begins the marker, so a following 55 completes it. If no end fits, drop reaches have and
        // nothing is kept.
        for (; drop < have; ++drop)
            if (std::memcmp(g.held.data() + drop, g.start.constData(), have - drop) == 0) break;
        g.held.erase(0, drop);
        return;
    }
    // This can be true on the marker's last byte, when the frame is no longer than its marker.
    if (have == std::size_t(g.frame_size)) {
        frame_done(g, out);
        g.held.clear();
    }
}

void Parser::frame_done(FrameGroup& g, std::vector<Sample>& out) {
    bool bad = false;
    for (int line : g.lines) {
        const Line& l = m_lines[std::size_t(line)];
        const int size = value_size(l.type);
        // set_lines() grouped only definitions that passed check_line(), so value_at plus the
        // value's size stays within the held frame.
        const auto* p = reinterpret_cast<const unsigned char*>(g.held.data()) + l.value_at;
        std::uint32_t raw = 0;
        for (int k = 0; k < size; ++k) {
            // The most significant byte is read first in either order. For a little-endian u16
            // stored as 34 12, from is 1 and then 0, so raw becomes 0x12 and then 0x1234.
            const int from = l.big_endian ? k : size - 1 - k;
            raw = (raw << 8) | p[from];
        }
        double value = 0;
        switch (l.type) {
        case ValueType::U8:
        case ValueType::U16:
        case ValueType::U32:
            value = double(raw);
            break;
        case ValueType::I8:
            // raw is cut to the value's width before it is read as signed; otherwise FF would give
            // 255 instead of -1.
            value = double(std::int8_t(std::uint8_t(raw)));
            break;
        case ValueType::I16:
            value = double(std::int16_t(std::uint16_t(raw)));
            break;
        case ValueType::I32:
            value = double(std::int32_t(raw));
            break;
        case ValueType::F32:
            // The four bytes are the float's bit pattern, not a number to convert, so they are
            // reinterpreted. Patterns for infinity and NaN are caught below.
            value = double(std::bit_cast<float>(raw));
            break;
        }
        if (!std::isfinite(value) || !take(line, value, out)) bad = true;
    }
    // Counts once per frame and group, even if several values in it were unusable.
    if (bad) ++m_malformed;
}

} // namespace plot
