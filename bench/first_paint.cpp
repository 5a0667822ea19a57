// Starts a program on the X display and reports how long it took until its first window was mapped and until that
// window was first drawn into, then ends the program.
//
//   tiskel_first_paint <program> [arguments...]
//
// Prints "map_ms=<ms> paint_ms=<ms> rss_kb=<kB> cpu_ms=<ms>", the last the processor time the program used until it
// was ended right after its first frame. Every window created on the display's root meanwhile is watched with
// the X DAMAGE extension: its first damage after mapping is the first frame the program put on the screen.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// Speaks the DAMAGE protocol over XCB with hand-written request and event structs instead of a
// library for that extension. The order matters: the extension is checked and its version
// negotiated, events on the root are selected, and only then is the program spawned. One loop then
// turns creation events into damage objects, map events into a set of mapped windows, and the
// first damage to a window in that set into the paint time. Memory is read while the child still
// lives, CPU time when it is reaped.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Not const: XCB stores the index it assigns to the extension in the second member on first use.
xcb_extension_t DamageExtension = { "DAMAGE", 0 };

constexpr uint8_t DamageQueryVersion = 0;
constexpr uint8_t DamageCreate = 1;
// At this level the server reports when a damage region turns from empty to non-empty; nothing
// here empties it again, so one event per window is enough.
constexpr uint8_t DamageReportNonEmpty = 3;

// Laid out as the bytes on the wire, without padding, since Send passes the struct as it stands.
// XCB fills in both opcodes and the length.
struct TDamageQueryVersionRequest
{
    uint8_t majorOpcode;
    uint8_t minorOpcode;
    uint16_t length;
    uint32_t clientMajor;
    uint32_t clientMinor;
};

struct TDamageCreateRequest
{
    uint8_t majorOpcode;
    uint8_t minorOpcode;
    uint16_t length;
    uint32_t damage;
    uint32_t drawable;
    uint8_t level;
    uint8_t pad[3];
};

struct TDamageNotifyEvent
{
    uint8_t responseType;
    uint8_t level;
    uint16_t sequence;
    uint32_t drawable;
    uint32_t damage;
};

template <typename Request>
unsigned int Send(xcb_connection_t *connection, Request &request, uint8_t opcode, bool isVoid)
{
    // XCB may use the two entries before the pointer it is given for its own data, so the request
    // starts at the third.
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = nullptr;
    // Pads to a multiple of four bytes: 12 and 16 need 0, a 14-byte request would need 2.
    parts[3].iov_len = -parts[2].iov_len & 3;
    xcb_protocol_request_t protocol = { 2, &DamageExtension, opcode, static_cast<uint8_t>(isVoid ? 1 : 0) };
    return xcb_send_request(connection, 0, parts + 2, &protocol);
}

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int Fail(const char *message)
{
    std::fprintf(stderr, "tiskel_first_paint: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return Fail("usage: tiskel_first_paint <program> [arguments...]");
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        return Fail("cannot open the display");
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &DamageExtension);
    if (!damage || !damage->present) {
        return Fail("the display has no DAMAGE extension");
    }
    const uint8_t damageNotify = damage->first_event;
    {
        TDamageQueryVersionRequest request = { 0, DamageQueryVersion, 0, 1, 1 };
        const unsigned int sequence = Send(connection, request, DamageQueryVersion, false);
        xcb_generic_error_t *error = nullptr;
        std::free(xcb_wait_for_reply(connection, sequence, &error));
        if (error) {
            return Fail("the DAMAGE version query failed");
        }
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    // Once the reply is here, the server has handled the event selection too, so no window of the
    // program can be created unnoticed.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // a round trip

    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        return Fail("cannot start the program");
    }

    std::set<xcb_window_t> mapped;
    Clock::time_point mapTime;
    Clock::time_point paintTime;
    bool painted = false;
    const int fd = xcb_get_file_descriptor(connection);
    while (!painted) {
        if (Ms(start, Clock::now()) > 60000) {
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            // Already reaped: zero keeps the code below from signalling or waiting for this
            // process id.
            child = 0;
            break;
        }
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection)) {
                break;
            }
            pollfd wait = { fd, POLLIN, 0 };
            // An event ends the wait at once; the 20 ms bound lets the loop notice an exited child
            // or the time limit.
            poll(&wait, 1, 20);
            continue;
        }
        const Clock::time_point now = Clock::now();
        // The top bit only marks events sent by another client.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            if (created->parent == root) {
                TDamageCreateRequest request
                    = { 0,          DamageCreate, 0, xcb_generate_id(connection), created->window, DamageReportNonEmpty,
                        { 0, 0, 0 } };
                Send(connection, request, DamageCreate, true);
                // Polling does not flush, so without this the request could sit in the buffer
                // while the window is drawn. If the window is already gone, the error arrives as
                // an event of type 0, which matches no branch.
                xcb_flush(connection);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            // Override-redirect windows, such as menus and tooltips, do not count as the program's
            // window.
            if (map->event == root && !map->override_redirect) {
                if (mapped.empty()) {
                    mapTime = now;
                }
                mapped.insert(map->window);
            }
        } else if (type == damageNotify) {
            const auto *notify = reinterpret_cast<TDamageNotifyEvent *>(event);
            if (mapped.count(notify->drawable)) {
                paintTime = now;
                painted = true;
            }
        }
        std::free(event);
    }

    // The program's resident set as it showed its first frame.
    long long residentKb = -1;
    if (child != 0 && painted) {
        if (FILE *statm = std::fopen(("/proc/" + std::to_string(child) + "/statm").c_str(), "r")) {
            long long size = 0;
            long long resident = 0;
            if (std::fscanf(statm, "%lld %lld", &size, &resident) == 2) {
                // The second field counts pages: 2560 pages of 4096 bytes give 10240 kB.
                residentKb = resident * sysconf(_SC_PAGESIZE) / 1024;
            }
            std::fclose(statm);
        }
    }
    double cpuMs = -1;
    if (child != 0) {
        kill(child, SIGTERM);
        int status = 0;
        rusage usage {};
        // Waits until the child has ended and collects its usage; user and system time are added,
        // so 1 s and 250000 us make 1250 ms.
        wait4(child, &status, 0, &usage);
        cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
    }
    xcb_disconnect(connection);
    // Reached also after a timeout, an early exit or a lost display, with any remaining child
    // ended first.
    if (!painted) {
        return Fail("the program painted no window");
    }
    std::printf("map_ms=%.1f paint_ms=%.1f rss_kb=%lld cpu_ms=%.1f\n", Ms(start, mapTime), Ms(start, paintTime),
                residentKb, cpuMs);
    return 0;
}
