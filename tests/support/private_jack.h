#pragma once
// A JACK server of a test's own on the dummy driver at 62500 Hz, as scripts/test starts the
// shared one, under a name of its own so that the test can stop it. It ends with the process
// that started it, should that process be killed.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

class PrivateJackServer {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty(); }

    // The clients of this process reach it: call before PortAudio is initialised.
    explicit PrivateJackServer(const QString& name) : serverName(name) {
        qputenv("JACK_DEFAULT_SERVER", name.toLocal8Bit());
        qputenv("JACK_NO_START_SERVER", "1");
    }
    ~PrivateJackServer() { stop(); }

    // Starts it and waits until it answers.
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        server.setProcessEnvironment(env);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start(QStringLiteral("jackd"),
                     {"-n", serverName, "--no-realtime", "-d", "dummy", "-r", "62500", "-p", "256"});
        if (!server.waitForStarted(10000)) return false;
        QProcess wait;
        wait.start(QStringLiteral("jack_wait"), {"-s", serverName, "-w", "-t", "10"});
        return wait.waitForFinished(20000) && wait.exitCode() == 0 && server.state() == QProcess::Running;
    }

    // As a desktop's sound server goes: SIGTERM, and the process waited for.
    void stop() {
        if (server.state() == QProcess::NotRunning) return;
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

private:
    QString serverName;
    QProcess server;
};
