/*
 * Looks up an event's arguments by name and builds arguments of each type. The getters check the
 * type as well as the name, so a reader never gets a field that the argument's type does not use.
 */
#include <host/HostEvent.h>

// The first match wins. The pointer goes into args and is valid only until args changes.
const EventArg* HostEvent::Find(const std::string& name) const {
    for (const EventArg& arg : args)
        if (arg.strName == name)
            return &arg;
    return nullptr;
}

// An argument that is absent and one of another type both give the fallback; nothing is converted.
int64_t HostEvent::IntegerOf(const std::string& name, int64_t fallback) const {
    const EventArg* arg = Find(name);
    return arg && arg->type == EVENT_ARG_INTEGER ? arg->nValue : fallback;
}

std::string HostEvent::TextOf(const std::string& name) const {
    const EventArg* arg = Find(name);
    return arg && arg->type == EVENT_ARG_TEXT ? arg->strValue : std::string();
}

double HostEvent::DateOf(const std::string& name, double fallback) const {
    const EventArg* arg = Find(name);
    return arg && arg->type == EVENT_ARG_DATE ? arg->dtValue : fallback;
}

EventArg MakeIntegerArg(std::string name, int64_t value) {
    EventArg arg;
    arg.strName = std::move(name);
    arg.type = EVENT_ARG_INTEGER;
    arg.nValue = value;
    return arg;
}

EventArg MakeTextArg(std::string name, std::string value) {
    EventArg arg;
    arg.strName = std::move(name);
    arg.type = EVENT_ARG_TEXT;
    arg.strValue = std::move(value);
    return arg;
}

EventArg MakeDateArg(std::string name, double value) {
    EventArg arg;
    arg.strName = std::move(name);
    arg.type = EVENT_ARG_DATE;
    arg.dtValue = value;
    return arg;
}
