// Stand-in for the platform's command line (ParamStr): the options answered without starting the window.
#pragma once

#include <optional>

// The options that the program answers without starting: "--help" and "--version".
namespace CommandLine {

// When an argument is "--help" (or else "--version"), writes its text to standard output and returns the exit
// status: 0, or 1 when the text could not be written. Otherwise returns nothing, and the program starts, with its
// window hidden when there is any argument. Touches no file either way.
std::optional<int> AnswerInfoOption(int argc, const char *const *argv);

// Whether an argument is "--move-to-server".
bool AsksToMoveToServer(int argc, const char *const *argv);
// Moves the working folder's list from "Link.dll" to the server "Link.server" names, says so on standard output
// ("moved N tasks") or says why not on standard error, and returns the exit status. Needs the application object.
int MoveToServerCommand();

// Whether an argument is "--sync".
bool AsksToSync(int argc, const char *const *argv);
// Syncs the working folder's "Link.dll" with the server "Link.server" names once: says what it sent and received,
// and every conflict, on standard output, or why not on standard error, and returns the exit status (0 when both
// hold the same list afterwards). Another list than the one Link.dll was synced with is merged only with "--merge".
// Needs the application object.
int SyncCommand(int argc, const char *const *argv);

}  // namespace CommandLine
