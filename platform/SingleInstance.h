// The single-instance guard of the standalone receiver (TmxOneInstance): one running
// instance per user and program title. The first start holds a lock file and listens on a
// local socket, both in the user's runtime folder ($XDG_RUNTIME_DIR, or a private stand-in
// where it is not set); a later start with the same title finds the lock held, asks the
// first over the socket to show its window, learns its process id and data folder, and
// ends. The lock is held until the guard is destroyed or the process dies; a lock left by
// a killed process is recognised as stale and taken over.
//
// Widget-free: the first instance learns of a request through ShowRequested(). Owned by
// the entry block, main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace tarvo::platform {

class TmxOneInstance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool SwitchToPrevious READ SwitchToPrevious WRITE SetSwitchToPrevious)
    Q_PROPERTY(bool Terminate READ Terminate WRITE SetTerminate)
    Q_PROPERTY(QString Version READ Version WRITE SetVersion)

public:
    enum class TOutcome {
        First,   // this start holds the lock and serves show requests
        Another, // another instance runs (it was asked to show itself when SwitchToPrevious)
        Failed,  // the runtime folder, the lock or the socket cannot be used
    };

    // The program's title: its file name up to the first ".", every character after the
    // first in lower case, at most 256 characters ("/opt/x/TARVO.bin" gives "Tarvo").
    static QString TitleOf(const QString& programPath);

    // The runtime folder, or empty with the reason. $XDG_RUNTIME_DIR when it is set: it
    // must be absolute, a folder owned by this user and writable by nobody else. Where it
    // is not (su, sudo, cron), a folder of this user's own in the temporary folder, as Qt
    // takes it: <temp>/runtime-<user>, created with mode 0700 and refused when it is there
    // but not this user's alone; `standIn` is then set.
    static QString RuntimeFolder(QString* error = nullptr, bool* standIn = nullptr);

    // What a later start learnt of the running instance.
    struct TRunningInstance {
        qint64 Pid = 0;        // 0: not known
        QString DataFolder;    // empty: not told
        bool Answered = false; // it answered the request to show its window
        bool Shown = false;    // it showed its window (else it was still starting)
    };

    explicit TmxOneInstance(QString title, QObject* parent = nullptr);
    ~TmxOneInstance() override;

    // Bring the running instance forward when another one is found.
    bool SwitchToPrevious() const { return m_switchToPrevious; }
    void SetSwitchToPrevious(bool on) { m_switchToPrevious = on; }
    // The entry block ends this start when another instance runs.
    bool Terminate() const { return m_terminate; }
    void SetTerminate(bool on) { m_terminate = on; }
    // The guard's version, "1.2"; writing is accepted and ignored.
    QString Version() const;
    void SetVersion(const QString&) {}

    // First instance: the data folder a later start is told of.
    void SetDataFolder(const QString& folder) { m_dataFolder = folder; }
    // First instance: while set, a later start is told that this one is still starting
    // (its window shows once it has started), and ShowRequested is not signalled.
    void SetStarting(bool starting) { m_starting = starting; }

    // Takes the lock or hands over to the running instance. Failed comes with the reason
    // in `error`; the caller must then end with a failure, never run unguarded.
    TOutcome Loaded(QString* error = nullptr);
    bool InstanceExists() const { return m_instanceExists; }
    const QString& Title() const { return m_title; }
    // After Another: what the running instance answered, with its process id from its lock
    // when it did not say.
    const TRunningInstance& Running() const { return m_running; }

signals:
    // Another instance was found (before it is asked to show itself).
    void OtherInstanceFound();
    // First instance: a later start asked this one to show its window.
    void ShowRequested();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
    // The answer to a later start's request, and what a later start made of one.
    QByteArray Answer() const;
    void ReadAnswer(const QByteArray& answer);

    QString m_title;
    QString m_dataFolder;
    bool m_starting = false;
    TRunningInstance m_running;
    bool m_switchToPrevious = true;
    bool m_terminate = true;
    bool m_instanceExists = false;
};

} // namespace tarvo::platform
