/*
 * Tells the restore message from other native events by comparing a client message's type with an
 * interned atom. The first client message looks the atom up over a short-lived connection, and the
 * result is kept for the life of the process. A failed lookup is kept too, and the answer is then
 * false for each event.
 */
#include "platform/restore_request.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace tw::platform {
namespace {

// Atoms belong to the display, so a connection of our own finds the value every client sees.
xcb_atom_t restore_atom()
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    static std::once_flag once;
    std::call_once(once, [] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection)) {
            const auto cookie =
                xcb_intern_atom(connection, 0, static_cast<uint16_t>(RESTORE_REQUEST_ATOM.size()),
                                RESTORE_REQUEST_ATOM.data());
            if (auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
                atom = reply->atom;
                std::free(reply);
            }
        }
        xcb_disconnect(connection);
    });
    return atom;
}

} // namespace

bool is_restore_request(std::string_view event_type, const void* native_event)
{
    if (event_type != "xcb_generic_event_t" || !native_event)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(native_event);
    // The top bit marks an event sent by another client: 161 (0x80 + 33) masks to 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(native_event);
    const xcb_atom_t atom = restore_atom();
    return atom != XCB_ATOM_NONE && message->type == atom;
}

} // namespace tw::platform
