// One automation event as the host received it: its name and its arguments under their parameter names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum EventArgType { EVENT_ARG_INTEGER, EVENT_ARG_TEXT, EVENT_ARG_DATE };

struct EventArg {
    std::string strName;
    EventArgType type = EVENT_ARG_INTEGER;
    int64_t nValue = 0;    // EVENT_ARG_INTEGER
    double dtValue = 0.0;  // EVENT_ARG_DATE: an OLE Automation date
    std::string strValue;  // EVENT_ARG_TEXT: UTF-8
};

struct HostEvent {
    std::string strName;
    std::vector<EventArg> args;
    int64_t nListenPort = 0;  // the port of the control that raised it; 0 when not known

    const EventArg* Find(const std::string& name) const;
    // The argument's value, or the fallback when the event has no such argument of that type.
    int64_t IntegerOf(const std::string& name, int64_t fallback = 0) const;
    std::string TextOf(const std::string& name) const;
    double DateOf(const std::string& name, double fallback = 0.0) const;
};

EventArg MakeIntegerArg(std::string name, int64_t value);
EventArg MakeTextArg(std::string name, std::string value);
EventArg MakeDateArg(std::string name, double value);
