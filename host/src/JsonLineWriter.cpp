#include <host/JsonLineWriter.h>

#include <host/TimeText.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace {

const char kImageArgument[] = "astrLogImage";

nlohmann::ordered_json ArgumentValue(const EventArg& arg) {
    switch (arg.type) {
        case EVENT_ARG_INTEGER:
            return arg.nValue;
        case EVENT_ARG_TEXT:
            return arg.strValue;
        case EVENT_ARG_DATE: {
            // 0.0 is what the control gives for a record whose date is no date.
            std::string text;
            if (arg.dtValue != 0.0 && FormatOleDate(arg.dtValue, text))
                return text;
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

std::string FormatEventLine(const HostEvent& event, const JsonLineExtras& extras) {
    try {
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
    } catch (const std::exception&) {
        return std::string();  // no memory for the line
    }
}

int CJsonLineWriter::Write(const HostEvent& event, const JsonLineExtras& extras) {
    std::string line = FormatEventLine(event, extras);
    if (line.empty())
        return ENOMEM;
    line += '\n';
    if (m_pQueue) {
        if (m_mode == JSON_LINES_WRITTEN)
            return m_pQueue->PostAndWait(std::move(line), m_stopRequested);
        m_pQueue->Post(std::move(line));
        return 0;
    }
    if (std::fwrite(line.data(), 1, line.size(), m_pOutput) != line.size() || std::fflush(m_pOutput) != 0)
        return errno ? errno : EIO;
    return 0;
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
