// tiskel-menu.exe: what the Start menu's entry "Tiskel任务清单" runs. It starts tiskel.exe from its own folder in the
// user's data folder, %APPDATA%\Tiskel, made first when it is missing, so that the menu's list lives in one known
// place: the Windows counterpart of the Linux menu's tiskel-menu. The folder is made at every start, not only by the
// installer: the user may have removed it since, and no other user of an install for all users has one yet. A
// shortcut's "Start in" alone would not start the program at all in either case. Arguments pass on as they are.
#include <shlobj.h>
#include <string>
#include <windows.h>

namespace {

void Complain(const std::wstring &text)
{
    MessageBoxW(nullptr, text.c_str(), L"Tiskel任务清单", MB_OK | MB_ICONERROR);
}

// %APPDATA%\Tiskel, as the shell knows the roaming data folder (it may be redirected).
std::wstring DataFolder()
{
    PWSTR appData = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &appData))) {
        CoTaskMemFree(appData);
        return {};
    }
    std::wstring folder = std::wstring(appData) + L"\\Tiskel";
    CoTaskMemFree(appData);
    return folder;
}

// tiskel.exe in this program's own folder.
std::wstring ProgramBeside()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tiskel.exe";
}

// This program's command line without its own name, split as Windows splits it.
std::wstring Arguments()
{
    const wchar_t *rest = GetCommandLineW();
    bool quoted = false;
    for (; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t')); ++rest) {
        if (*rest == L'"') {
            quoted = !quoted;
        }
    }
    while (*rest == L' ' || *rest == L'\t') {
        ++rest;
    }
    return rest;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::wstring folder = DataFolder();
    if (folder.empty() || (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
        Complain(L"无法使用文件夹 " + (folder.empty() ? std::wstring(L"%APPDATA%\\Tiskel") : folder));
        return 1;
    }
    const std::wstring program = ProgramBeside();
    std::wstring commandLine = L"\"" + program + L"\"";
    if (const std::wstring arguments = Arguments(); !arguments.empty()) {
        commandLine += L" " + arguments;
    }
    // The shortcut's show state and name reach the program as they reached this one: the task bar then ties the
    // program's window to the entry.
    STARTUPINFOW startup {};
    GetStartupInfoW(&startup);
    startup.cb = sizeof startup;
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process)) {
        Complain(L"无法启动 " + program);
        return 1;
    }
    AllowSetForegroundWindow(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
