#include <host/JsonLineWriter.h>

#include <host/TimeText.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

namespace {

const char kImageArgument[] = "astrLogImage";
const char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes of a well-formed UTF-8 sequence begin at p (at most n are there), or 0 when none does;
// `valid` is then how many bytes of the longest prefix of one (a maximal subpart) there are, at least 1.
size_t Utf8SequenceAt(const unsigned char* p, size_t n, size_t& valid) {
    const unsigned char lead = p[0];
    size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;  // no overlong form
        else if (lead == 0xED)
            secondHigh = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        valid = 1;
        return 0;
    }
    valid = 1;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char low = k == 1 ? secondLow : 0x80, high = k == 1 ? secondHigh : 0xBF;
        if (k >= n || p[k] < low || p[k] > high)
            return 0;
        ++valid;
    }
    return length;
}

// A JSON string: quotation mark, backslash and control characters escaped, every other character as it is;
// each maximal run of bytes that begins no UTF-8 character but is the start of one becomes one U+FFFD.
void AppendJsonString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out += '"';
    size_t i = 0;
    while (i < n) {
        // The bytes that stand for themselves, at once.
        size_t plain = i;
        while (plain < n && p[plain] >= 0x20 && p[plain] < 0x80 && p[plain] != '"' && p[plain] != '\\')
            ++plain;
        out.append(text.data() + i, plain - i);
        i = plain;
        if (i == n)
            break;
        const unsigned char c = p[i];
        if (c >= 0x80) {
            size_t valid;
            const size_t length = Utf8SequenceAt(p + i, n - i, valid);
            if (length != 0) {
                out.append(text.data() + i, length);
                i += length;
            } else {
                out += kReplacementCharacter;
                i += valid;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
                break;
            }
        }
    }
    out += '"';
}

void AppendInteger(std::string& out, int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendKey(std::string& out, const std::string& key) {
    out += ',';
    AppendJsonString(out, key);
    out += ':';
}

void AppendValue(std::string& out, const EventArg& arg) {
    switch (arg.type) {
        case EVENT_ARG_INTEGER:
            AppendInteger(out, arg.nValue);
            return;
        case EVENT_ARG_TEXT:
            AppendJsonString(out, arg.strValue);
            return;
        case EVENT_ARG_DATE: {
            // 0.0 is what the control gives for a record whose date is no date. The text's room is kept
            // from line to line.
            thread_local std::string text;
            text.clear();
            if (arg.dtValue != 0.0 && FormatOleDate(arg.dtValue, text))
                AppendJsonString(out, text);
            else
                out += "null";
            return;
        }
    }
    out += "null";
}

// Whether two keys of the line would be one: a later value then takes the earlier one's place, which the
// general form below does.
bool HasRepeatedKey(const HostEvent& event, const JsonLineExtras& extras) {
    const auto taken = [&](const std::string& key, size_t before) {
        // The line's own keys, told apart by their lengths first.
        if ((key.size() == 5 && key == "event") || (key.size() == 4 && key == "port") ||
            (key.size() == 10 && key == "image_file") || (key.size() == 9 && key == "duplicate"))
            return true;
        for (size_t k = 0; k < before; ++k)
            if (event.args[k].strName.size() == key.size() && event.args[k].strName == key)
                return true;
        return false;
    };
    for (size_t i = 0; i < event.args.size(); ++i) {
        const std::string& name = event.args[i].strName;
        if (!extras.strImageFile.empty() && name == kImageArgument)
            continue;
        if (taken(name, i))
            return true;
    }
    return false;
}

nlohmann::ordered_json ArgumentValue(const EventArg& arg) {
    switch (arg.type) {
        case EVENT_ARG_INTEGER:
            return arg.nValue;
        case EVENT_ARG_TEXT:
            return arg.strValue;
        case EVENT_ARG_DATE: {
            std::string text;
            if (arg.dtValue != 0.0 && FormatOleDate(arg.dtValue, text))
                return text;
            return nullptr;
        }
    }
    return nullptr;
}

// The general form, through a JSON object: a repeated key keeps its first place and its last value.
std::string FormatThroughObject(const HostEvent& event, const JsonLineExtras& extras) {
    nlohmann::ordered_json line;
    line["event"] = event.strName;
    for (const EventArg& arg : event.args) {
        if (!extras.strImageFile.empty() && arg.strName == kImageArgument)
            continue;
        line[arg.strName] = ArgumentValue(arg);
    }
    if (event.nListenPort)
        line["port"] = event.nListenPort;
    if (!extras.strImageFile.empty())
        line["image_file"] = extras.strImageFile;
    if (extras.bDuplicate)
        line["duplicate"] = true;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string FormatEventLine(const HostEvent& event, const JsonLineExtras& extras) {
    try {
        if (HasRepeatedKey(event, extras))
            return FormatThroughObject(event, extras);
        // Written straight into the line: one allocation for most events, where a JSON object would make
        // a node and a copy of every name and value.
        std::string line;
        // An image written to a file leaves its hexadecimal text out of the line, and out of its reserve.
        const auto inLine = [&extras](const EventArg& arg) {
            return extras.strImageFile.empty() || arg.strName != kImageArgument;
        };
        size_t reserve = 32 + event.strName.size() + extras.strImageFile.size();
        for (const EventArg& arg : event.args)
            if (inLine(arg))
                reserve += arg.strName.size() + arg.strValue.size() + 24;
        line.reserve(reserve);
        line += "{\"event\":";
        AppendJsonString(line, event.strName);
        for (const EventArg& arg : event.args) {
            if (!inLine(arg))
                continue;
            AppendKey(line, arg.strName);
            AppendValue(line, arg);
        }
        if (event.nListenPort) {
            line += ",\"port\":";
            AppendInteger(line, event.nListenPort);
        }
        if (!extras.strImageFile.empty()) {
            line += ",\"image_file\":";
            AppendJsonString(line, extras.strImageFile);
        }
        if (extras.bDuplicate)
            line += ",\"duplicate\":true";
        line += '}';
        return line;
    } catch (const std::exception&) {
        return std::string();  // no memory for the line
    }
}

int CJsonLineWriter::Write(const HostEvent& event, const JsonLineExtras& extras) {
    std::string line = FormatEventLine(event, extras);
    if (line.empty())
        return ENOMEM;
    line += '\n';
    std::vector<std::string> lines;
    lines.push_back(std::move(line));
    return WriteLines(lines);
}

void CJsonLineWriter::Post(const HostEvent& event, const JsonLineExtras& extras) {
    if (!m_pQueue) {
        Write(event, extras);
        return;
    }
    std::string line = FormatEventLine(event, extras);
    if (!line.empty())
        m_pQueue->Post(line + '\n');
}

int CJsonLineWriter::WriteLines(std::vector<std::string>& lines) {
    if (lines.empty())
        return 0;
    if (m_pQueue) {
        if (m_mode == JSON_LINES_WRITTEN)
            return m_pQueue->PostAllAndWait(lines, m_stopRequested);
        m_pQueue->PostAll(lines);
        return 0;
    }
    std::string bytes;
    for (const std::string& line : lines) bytes += line;
    lines.clear();
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_pOutput) != bytes.size() || std::fflush(m_pOutput) != 0)
        return errno ? errno : EIO;
    return 0;
}
