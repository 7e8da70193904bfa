// `net stop|start <service>` of the simulated machine, from services.json:
//
//   { "wuauserv": { "display_name": "Windows Update", "running": true,
//                   "can_stop": true, "history": ["stop", "start"] } }
//
// A service missing from the file but known to every Windows machine
// (wuauserv) exists and runs. "history" lists each stop or start asked of the
// service, whatever came of it, so tests can see the order. Messages and exit
// codes (0 done, 2 refused) are those of the real command.
//
// Faults (machine.json): net_missing (the program is not there),
// net_stop_hangs, net_start_hangs (the command never ends).

#include <algorithm>

#include "platform/sandbox/facilities.h"
#include "platform/text.h"

namespace quorlin::platform::sandbox {

namespace {

using Json = nlohmann::ordered_json;

std::string help(int code) { return "\r\nMore help is available by typing NET HELPMSG " + std::to_string(code) + ".\r\n\r\n"; }

ProcessResult refused(const std::string& message, int helpmsg) { return ended(2, {}, message + "\r\n" + help(helpmsg)); }

// The key of the named service in `services` (by key or display name, any
// case), adding the built-in ones on first use; empty when there is none.
std::string find_service(Json& services, const std::string& wanted) {
    const std::string w = lower_ascii(wanted);
    if (w == "wuauserv" && !services.contains("wuauserv"))
        services["wuauserv"] = {{"display_name", "Windows Update"}, {"running", true}, {"can_stop", true}};
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (!it->is_object()) continue;
        if (lower_ascii(it.key()) == w || lower_ascii(it->value("display_name", std::string())) == w) return it.key();
    }
    return {};
}

}  // namespace

ProcessResult run_net(SandboxMachine& machine, const ProcessRequest& request) {
    if (machine.fault("net_missing")) return not_found(request.arguments.front());
    const auto& args = request.arguments;
    const std::string verb = args.size() > 1 ? lower_ascii(args[1]) : std::string();
    if (verb != "stop" && verb != "start") {
        return ended(1, {},
                     "The syntax of this command is:\r\n\r\nNET\r\n    [ ACCOUNTS | COMPUTER | CONFIG | CONTINUE | FILE | "
                     "GROUP | HELP |\r\n      HELPMSG | LOCALGROUP | PAUSE | SESSION | SHARE | START |\r\n      "
                     "STATISTICS | STOP | TIME | USE | USER | VIEW ]\r\n\r\n");
    }
    if (args.size() < 3) {
        // Without a service name "net start" lists the running ones; "net stop" asks for one.
        if (verb == "stop") return ended(1, {}, "The syntax of this command is:\r\n\r\nNET STOP\r\nservice\r\n\r\n");
        std::lock_guard lock(machine.state_mutex());
        Json services = machine.load_state("services.json");
        find_service(services, "wuauserv");
        std::string out = "These Windows services are started:\r\n\r\n";
        for (auto it = services.begin(); it != services.end(); ++it)
            if (it->is_object() && it->value("running", false)) out += "   " + it->value("display_name", it.key()) + "\r\n";
        return ended(0, out + "\r\nThe command completed successfully.\r\n\r\n");
    }
    if ((verb == "stop" && machine.fault("net_stop_hangs")) || (verb == "start" && machine.fault("net_start_hangs")))
        return timed_out(request);
    if (!machine.is_admin()) return ended(2, {}, "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n");

    std::lock_guard lock(machine.state_mutex());
    Json services = machine.load_state("services.json");
    const std::string key = find_service(services, args[2]);
    if (key.empty()) return refused("The service name is invalid.", 2185);
    Json& service = services[key];
    const std::string display = service.value("display_name", key);
    if (!service.contains("history") || !service["history"].is_array()) service["history"] = Json::array();
    service["history"].push_back(verb);

    ProcessResult result;
    const bool running = service.value("running", false);
    if (verb == "stop") {
        if (!running) {
            result = refused("The " + display + " service is not started.", 3521);
        } else if (!service.value("can_stop", true)) {
            result = refused("The requested pause, continue, or stop is not valid for this service.", 2191);
        } else {
            service["running"] = false;
            result = ended(0, "The " + display + " service is stopping.\r\nThe " + display +
                                  " service was stopped successfully.\r\n\r\n");
        }
    } else if (running) {
        result = refused("The requested service has already been started.", 2182);
    } else {
        service["running"] = true;
        result = ended(0, "The " + display + " service is starting.\r\nThe " + display +
                              " service was started successfully.\r\n\r\n");
    }
    machine.save_state("services.json", services);
    return result;
}

}  // namespace quorlin::platform::sandbox
