// Every way a machine can fail to reach its list, against real servers: a cluster of the test's own with passwords
// (scram-sha-256), TLS with a certificate made for the test, and a pg_hba.conf that lets in only the list's users.
// The worker tells each failure in the caption in the program's words first and the library's or the server's text
// after, leaves Link.dll as it was and shows no box; `tiskel --sync` says the same and fails. A second account
// without rights is told so, never that a database cannot be made.

#include "SyncSupport.h"

#include <QSignalSpy>

#include <clocale>
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>

namespace {

const QString Password = QStringLiteral("anna's secret");

// Who may connect, and how: the test's own administrator without a password over the socket; the list's users
// (role tiskel_users) with a password, over the socket or over TLS on 127.0.0.1, never without TLS there; carl
// over TLS only with a client certificate as well.
const char Hba[] = "local all postgres trust\n"
                   "local all +tiskel_users scram-sha-256\n"
                   "hostssl all carl 127.0.0.1/32 scram-sha-256 clientcert=verify-full\n"
                   "hostssl all +tiskel_users 127.0.0.1/32 scram-sha-256\n";

// One of libpq's password files, readable by its owner alone (libpq ignores it otherwise).
QString PassFile(const QTemporaryDir &dir, const QString &name, const QByteArray &lines)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// An IPv4 address of this machine's other than a loopback one, through which the cluster is reached as a server
// across the network is; empty when the machine has none.
QString NetworkAddress()
{
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return {};
    }
    QString found;
    for (const ifaddrs *each = interfaces; each && found.isEmpty(); each = each->ifa_next) {
        if (each->ifa_addr && each->ifa_addr->sa_family == AF_INET && (each->ifa_flags & IFF_UP)
            && !(each->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN] = {};
            const auto *address = reinterpret_cast<const sockaddr_in *>(each->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
                found = QString::fromLatin1(text);
            }
        }
    }
    ::freeifaddrs(interfaces);
    return found;
}

QString HomeRootCertificate()
{
    const passwd *user = ::getpwuid(::geteuid());
    return QString::fromLocal8Bit(user ? user->pw_dir : "") + QStringLiteral("/.postgresql/root.crt");
}

}  // namespace

class TestSyncFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void eachFailureIsToldInTheProgramsWords_data();
    void eachFailureIsToldInTheProgramsWords();
    void theRightSettingsSync_data();
    void theRightSettingsSync();
    void libpqInTheUsersLanguageIsUnderstood_data();
    void libpqInTheUsersLanguageIsUnderstood();
    void anUncheckedIdentityIsTold_data();
    void anUncheckedIdentityIsTold();

private:
    // The list's address over the Unix socket, or over TCP with TLS (`tls`: the rest of its settings).
    QString Socket(const QString &user, const QString &database, const QString &passFile) const
    {
        return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 passfile=%5")
            .arg(m_cluster->Folder())
            .arg(m_cluster->Port())
            .arg(user, database, passFile);
    }
    QString Tls(const QString &tls, const QString &user, const QString &passFile) const
    {
        return QStringLiteral("%1 port=%2 user=%3 dbname=tiskel passfile=%4")
            .arg(tls)
            .arg(m_cluster->Port())
            .arg(user, passFile);
    }
    QString RootCertificate() const { return m_cluster->Folder() + QStringLiteral("/root.crt"); }
    // The cluster over TLS at this machine's network address, with `tls` the rest of its settings.
    QString Network(const QString &tls, const QString &user, const QString &passFile) const
    {
        return Tls(QStringLiteral("hostaddr=%1 %2").arg(m_network, tls), user, passFile);
    }

    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<TOwnCluster> m_cluster;
    QString m_right;
    QString m_wrong;
    QString m_none;
    QString m_network;  // empty: the machine has no address but its loopback ones
};

void TestSyncFailures::initTestCase()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
    m_files = std::make_unique<QTemporaryDir>();
    const QString hba = m_files->filePath(QStringLiteral("pg_hba.conf"));
    QStringList options { QStringLiteral("--ssl"), QStringLiteral("--hba"), hba };
    m_network = NetworkAddress();
    {
        QFile file(hba);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Hba);
        if (!m_network.isEmpty()) {
            // The list's users reach it across the network too, over TLS.
            file.write(QStringLiteral("hostssl all +tiskel_users %1/32 scram-sha-256\n").arg(m_network).toUtf8());
            options << QStringLiteral("--listen") << m_network;
        }
    }
    m_cluster = std::make_unique<TOwnCluster>(options);
    TAdmin admin(m_cluster->Address());
    admin.Run(QStringLiteral("CREATE ROLE tiskel_users NOLOGIN"));
    admin.Run(QStringLiteral("CREATE ROLE anna LOGIN PASSWORD '%1' IN ROLE tiskel_users")
                  .arg(QString(Password).replace(QLatin1Char('\''), QStringLiteral("''"))));
    admin.Run(QStringLiteral("CREATE ROLE bert LOGIN PASSWORD 'bert' IN ROLE tiskel_users"));
    admin.Run(QStringLiteral("CREATE ROLE carl LOGIN PASSWORD 'carl' IN ROLE tiskel_users"));
    admin.Run(QStringLiteral("CREATE ROLE stranger LOGIN PASSWORD 'stranger'"));
    for (const char *database : { "tiskel", "closed", "empty" }) {
        admin.Run(QStringLiteral("CREATE DATABASE ") + QLatin1String(database));
    }
    admin.Run(QStringLiteral("REVOKE CONNECT ON DATABASE closed FROM PUBLIC"));
    // The list, made by its owner, and the rights the README gives a second account: anna's, not bert's.
    TMachine owner(WithDatabase(m_cluster->Address(), QStringLiteral("tiskel")));
    owner.Add(QStringLiteral("the owner's"));
    owner.Settle();
    TAdmin(WithDatabase(m_cluster->Address(), QStringLiteral("tiskel")))
        .Run(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tables TO anna; "
                            "GRANT USAGE ON SEQUENCE tables_id_seq TO anna; "
                            "GRANT SELECT ON tiskel_hub, tiskel_rev TO anna"));

    m_right
        = PassFile(*m_files, QStringLiteral("right"), "*:*:*:anna:anna's secret\n*:*:*:bert:bert\n*:*:*:carl:carl\n");
    m_wrong = PassFile(*m_files, QStringLiteral("wrong"), "*:*:*:anna:not anna's secret\n");
    m_none = PassFile(*m_files, QStringLiteral("none"), "");
}

void TestSyncFailures::cleanupTestCase()
{
    m_cluster.reset();
}

void TestSyncFailures::eachFailureIsToldInTheProgramsWords_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("words");  // the start of the program's words
    QTest::addColumn<QString>("text");  // in the library's or the server's text, after them

    const QString localhost
        = QStringLiteral("host=localhost hostaddr=127.0.0.1 sslmode=verify-full sslrootcert=") + RootCertificate();
    QTest::newRow("a wrong password in the passfile") << Socket("anna", "tiskel", m_wrong) << "服务器拒绝了用户名或密码"
                                                      << "password authentication failed";
    QTest::newRow("a wrong password, over TLS") << Tls(localhost, "anna", m_wrong) << "服务器拒绝了用户名或密码"
                                                << "password authentication failed";
    QTest::newRow("no password") << Socket("anna", "tiskel", m_none) << "服务器要求密码，但没有找到密码"
                                 << "no password supplied";
    QTest::newRow("a certificate for another host name")
        << Tls("host=elsewhere.invalid hostaddr=127.0.0.1 sslmode=verify-full sslrootcert=" + RootCertificate(), "anna",
               m_right)
        << "服务器的证书与连接地址中的主机名不符"
        << "does not match host name";
    QTest::newRow("a certificate without the address's name")
        << Tls("host=127.0.0.1 sslmode=verify-full sslrootcert=" + RootCertificate(), "anna", m_right)
        << "服务器的证书与连接地址中的主机名不符"
        << "does not match host name";
    QTest::newRow("a missing root.crt (sslrootcert)")
        << Tls("host=localhost hostaddr=127.0.0.1 sslmode=verify-ca sslrootcert=" + m_files->filePath("no/root.crt"),
               "anna", m_right)
        << "缺少用来验证服务器证书的根证书"
        << "root certificate file";
    if (!QFile::exists(HomeRootCertificate())) {
        QTest::newRow("a missing ~/.postgresql/root.crt")
            << Tls("host=localhost hostaddr=127.0.0.1 sslmode=verify-full", "anna", m_right)
            << "缺少用来验证服务器证书的根证书" << HomeRootCertificate();
    }
    if (!m_network.isEmpty()) {
        // Across the network, a line without sslmode has the server prove who it is.
        QTest::newRow("across the network without sslmode: a missing root.crt (sslrootcert)")
            << Network("host=localhost sslrootcert=" + m_files->filePath("no/root.crt"), "anna", m_right)
            << "缺少用来验证服务器证书的根证书"
            << "root certificate file";
        QTest::newRow("across the network without sslmode: a name the certificate does not hold")
            << Network("host=elsewhere.invalid sslrootcert=" + RootCertificate(), "anna", m_right)
            << "服务器的证书与连接地址中的主机名不符"
            << "does not match host name";
        if (!QFile::exists(HomeRootCertificate())) {
            QTest::newRow("across the network without sslmode: a missing ~/.postgresql/root.crt")
                << Network("host=localhost", "anna", m_right) << "缺少用来验证服务器证书的根证书"
                << HomeRootCertificate();
        }
    }
    QTest::newRow("a certificate the root does not vouch for") << Tls(
        "host=localhost hostaddr=127.0.0.1 sslmode=verify-full sslrootcert=" + m_cluster->Folder() + "/data/server.crt",
        "anna", m_right) << "服务器的证书未能通过根证书的验证"
                                                               << "certificate verify failed";
    QTest::newRow("no client certificate")
        << Tls("host=localhost hostaddr=127.0.0.1 sslmode=verify-full sslcert=" + m_files->filePath("no.crt")
                   + " sslrootcert=" + RootCertificate(),
               "carl", m_right)
        << "服务器要求本机出示客户端证书"
        << "requires a valid client certificate";
    QTest::newRow("no pg_hba.conf entry for the user")
        << Socket("stranger", "tiskel", m_right) << "服务器不允许这个用户从这台机器连接这个数据库"
        << "no pg_hba.conf entry";
    QTest::newRow("no pg_hba.conf entry without TLS")
        << Tls("host=localhost hostaddr=127.0.0.1 sslmode=disable", "anna", m_right)
        << "服务器不允许这个用户从这台机器连接这个数据库"
        << "no pg_hba.conf entry";
    QTest::newRow("a missing database") << Socket("anna", "no_such_list", m_right) << "服务器上没有这个数据库"
                                        << "does not exist";
    QTest::newRow("a missing user") << TestServer() + QStringLiteral(" user=nobody_here") << "服务器上没有这个用户"
                                    << "does not exist";
    QTest::newRow("no right to connect") << Socket("anna", "closed", m_right) << "此用户没有连接这个数据库的权限"
                                         << "permission denied for database";
    QTest::newRow("no rights on the list")
        << Socket("bert", "tiskel", m_right) << "此用户没有读写服务器上任务清单的权限"
        << "permission denied";
    QTest::newRow("no right to make the list")
        << Socket("bert", "empty", m_right) << "此用户没有在服务器上建立同步所需的表和触发器的权限"
        << "permission denied";
}

void TestSyncFailures::eachFailureIsToldInTheProgramsWords()
{
    QFETCH(QString, address);
    QFETCH(QString, words);
    QFETCH(QString, text);

    TMachine machine(address);
    machine.Add(QStringLiteral("waits"));
    // A machine that synced before: its side tables are there.
    {
        TSyncSession session(machine.Db(), machine.Server());
        session.OpenLocal();
    }
    const QByteArray before = machine.Bytes();

    TWorker worker(machine.Folder());
    QSignalSpy states(&worker, &TSyncWorker::StateChanged);
    QSignalSpy boxes(&worker, &TSyncWorker::ConflictFound);
    worker.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && !states.last()[0].toString().isEmpty(), 10000);
    const QString state = states.last()[0].toString();
    // Not "offline": the server answered, and refused.
    QVERIFY2(state.startsWith(words), qPrintable(state));
    QVERIFY2(state.indexOf(text, words.size()) > 0, qPrintable(state));
    QVERIFY2(state.endsWith(QStringLiteral("（1 项修改等待同步）")), qPrintable(state));
    QVERIFY2(!state.contains(QStringLiteral("不能创建数据库")), qPrintable(state));
    worker.StopAndWait();
    QCOMPARE(boxes.size(), 0);
    QCOMPARE(machine.Bytes(), before);

    // tiskel --sync says the same, and fails.
    QString out;
    QString err;
    QCOMPARE(SyncOnce(machine.Db(), machine.Server(), out, err), 1);
    QVERIFY2(err.startsWith(words) && err.indexOf(text, words.size()) > 0, qPrintable(err));
    QCOMPARE(machine.Bytes(), before);
}

void TestSyncFailures::theRightSettingsSync_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("a password from the passfile") << Socket("anna", "tiskel", m_right);
    QTest::newRow("TLS with the host name verified") << Tls(
        "host=localhost hostaddr=127.0.0.1 sslmode=verify-full sslrootcert=" + RootCertificate(), "anna", m_right);
    if (!m_network.isEmpty()) {
        QTest::newRow("across the network without sslmode, the server's name verified")
            << Network("host=localhost sslrootcert=" + RootCertificate(), "anna", m_right);
    }
}

void TestSyncFailures::theRightSettingsSync()
{
    QFETCH(QString, address);
    TMachine machine(address, false);
    QVERIFY(BuildListFromServer(machine.Folder()));
    machine.Add(QStringLiteral("anna's"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(machine.Db(), machine.Server(), out, err), 0);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    TMachine owner(WithDatabase(m_cluster->Address(), QStringLiteral("tiskel")), false);
    QVERIFY(BuildListFromServer(owner.Folder()));
    QCOMPARE(Sorted(owner.Tasks()), Sorted(machine.Tasks()));
    machine.Delete(QStringLiteral("anna's"));
    QCOMPARE(SyncOnce(machine.Db(), machine.Server(), out, err), 0);
}

// libpq words its own messages in the user's language: the program still knows them, and still knows the server
// answered (no "offline").
void TestSyncFailures::libpqInTheUsersLanguageIsUnderstood_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("translated");  // in libpq's Chinese text
    QTest::newRow("a missing root.crt") << Tls(
        "host=localhost hostaddr=127.0.0.1 sslmode=verify-ca sslrootcert=" + m_files->filePath("no/root.crt"), "anna",
        m_right) << "缺少用来验证服务器证书的根证书"
                                        << "根认证文件";
    QTest::newRow("a certificate for another host name")
        << Tls("host=elsewhere.invalid hostaddr=127.0.0.1 sslmode=verify-full sslrootcert=" + RootCertificate(), "anna",
               m_right)
        << "服务器的证书与连接地址中的主机名不符"
        << "的服务器证书与主机名不匹配";
}

void TestSyncFailures::libpqInTheUsersLanguageIsUnderstood()
{
    QFETCH(QString, address);
    QFETCH(QString, words);
    QFETCH(QString, translated);
    const QByteArray language = qgetenv("LANGUAGE");
    const QByteArray messages = std::setlocale(LC_MESSAGES, nullptr);
    qputenv("LANGUAGE", "zh_CN");
    // The language is taken from LANGUAGE under any locale but "C".
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8") && !std::setlocale(LC_MESSAGES, "fi_FI.UTF-8")) {
        QSKIP("no locale but C");
    }
    const TMachine machine(address, false);
    QString message;
    bool offline = true;
    try {
        TSyncSession session(machine.Db(), machine.Server());
        session.Connect(TClock::now() + 5s);
    } catch (const TSyncError &error) {
        message = error.Message;
        offline = error.Offline;
    }
    qputenv("LANGUAGE", language);
    std::setlocale(LC_MESSAGES, messages.constData());
    if (!message.contains(translated)) {
        QSKIP(qPrintable(QStringLiteral("libpq's messages are not translated here: ") + message));
    }
    QVERIFY2(message.startsWith(words), qPrintable(message));
    QVERIFY(!offline);
}

// A line that asks for less than a check of the server's identity keeps working across the network, and the
// caption says the identity goes unchecked for as long as the connection lasts. On this machine (a loopback
// address, the socket) libpq's own default stays, and nothing is said.
void TestSyncFailures::anUncheckedIdentityIsTold_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("state");  // the start of the caption's words, or empty: plain
    const QString noRoot = QStringLiteral(" sslrootcert=") + m_files->filePath("no/root.crt");
    if (!m_network.isEmpty()) {
        QTest::newRow("sslmode=require") << Network("host=localhost sslmode=require" + noRoot, "anna", m_right)
                                         << "未验证服务器（localhost:" + QString::number(m_cluster->Port())
                + "/tiskel）的身份：sslmode=require";
        QTest::newRow("sslmode=prefer") << Network("host=localhost sslmode=prefer" + noRoot, "anna", m_right)
                                        << "未验证服务器（localhost:" + QString::number(m_cluster->Port())
                + "/tiskel）的身份：sslmode=prefer";
        QTest::newRow("sslmode=verify-ca")
            << Network("host=elsewhere.invalid sslmode=verify-ca sslrootcert=" + RootCertificate(), "anna", m_right)
            << "";
    }
    QTest::newRow("a loopback address without sslmode")
        << Tls("host=localhost hostaddr=127.0.0.1" + noRoot, "anna", m_right) << "";
    QTest::newRow("the socket without sslmode") << Socket("anna", "tiskel", m_right) << "";
}

void TestSyncFailures::anUncheckedIdentityIsTold()
{
    QFETCH(QString, address);
    QFETCH(QString, state);
    TMachine machine(address, false);
    QVERIFY(BuildListFromServer(machine.Folder()));
    machine.Add(QStringLiteral("sent up"));

    TWorker worker(machine.Folder());
    QSignalSpy states(&worker, &TSyncWorker::StateChanged);
    QSignalSpy statuses(&worker, &TSyncWorker::StatusChanged);
    worker.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last()[0].value<TSyncStatus>().kind == TSyncStatus::InStep,
                             10000);
    QVERIFY(!states.isEmpty());
    const QString shown = states.last()[0].toString();
    if (state.isEmpty()) {
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
    } else {
        QVERIFY2(shown.startsWith(state), qPrintable(shown));
    }
    worker.StopAndWait();
    QString out;
    QString err;
    QCOMPARE(SyncOnce(machine.Db(), machine.Server(), out, err), 0);
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestSyncFailures)
#include "tst_SyncFailures.moc"
