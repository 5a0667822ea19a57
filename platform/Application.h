// Stand-in for the form library's application object (TApplication, Application->ShowException).
#pragma once

#include <QApplication>

#include <exception>
#include <utility>

// The application object: the title that names the program outside its window, whether the main window is
// shown at start, the request to end, and the one place where a handler's failure is shown.
// Settings of the process made before any application object and any regular expression: every start calls it
// first (the application object calls it too).
void PrepareProcess();

class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    static TApplication *Instance();

    void SetTitle(const QString &title);
    bool ShowMainForm = true;

    // Asks the message loop to end; it ends when the loop takes the request, never inside a handler. A request
    // made before the loop runs ends the program before it starts.
    void Terminate(int exitCode = 0);
    bool Terminated() const { return m_terminated; }
    int ExitCode() const { return m_exitCode; }

    // Shows the failure's message and lets the program go on. A failure in the program's own words (TOwnMessage)
    // stands as it is; any other, the engine's, follows a line of ours.
    static void HandleException(const std::exception &error);
    static QString FailureText(const std::exception &error);
    // The first line of a failure that the program did not word itself.
    static const QString EngineFailureLine;

    // Qt's own Simplified Chinese texts (the buttons and menus Qt makes), from the program's folder or Qt's; false
    // when neither has them.
    bool LoadQtTranslations();

    bool notify(QObject *receiver, QEvent *event) override;

private:
    bool m_terminated = false;
    int m_exitCode = 0;
};

// How many handlers are running, one inside another (through a direct call, a focus change or a message box's own
// loop). Work that is not a handler waits until none is.
inline int RunningHandlers = 0;

// How many failures the default handler has shown in a box.
inline int FailureBoxesShown = 0;

// Runs a handler; a failure that leaves it reaches the application's default handler.
template <typename Handler> void Guarded(Handler &&handler)
{
    struct TRunning
    {
        TRunning() { ++RunningHandlers; }
        ~TRunning() { --RunningHandlers; }
    } running;  // the failure's message box included
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        TApplication::HandleException(error);
    }
}

// Raised when the window system fails a system command (a window move); discarded where such commands run.
class TSystemCommandFault : public std::exception
{
public:
    const char *what() const noexcept override { return "system command failed"; }
};
