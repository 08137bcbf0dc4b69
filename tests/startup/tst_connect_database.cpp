#include "startup_fixture.h"

#include <QTest>

using namespace ModGlob;

namespace {
const QString Prefix = QStringLiteral(
    "Provider=OraOLEDB.Oracle.1;Password=3k9tWqRm;Persist Security Info=True;User ID=regusr1;Data Source=");
}

class TestConnectDatabase final : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<StartupFixture>();
        DbConnectionString = QString();
    }
    void cleanup() { m_fixture.reset(); }

    void programEnds_data()
    {
        QTest::addColumn<QByteArray>("ini");  // empty: no configuration file
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");  // what the administrator is told besides (standard error)

        const QString noSid = QStringLiteral("Hay que definir SID dentro de [Conexion]");
        const QString noConnection = QStringLiteral("No hay Conexión a la Base de Datos");
        const QString error = QStringLiteral("Error");
        QTest::newRow("empty SID") << completeIni("") << noSid << Application::title() << QString();
        QTest::newRow("blanks-only SID") << completeIni("\"     \"") << noSid << Application::title() << QString();
        QTest::newRow("no SID line") << completeIni("x").replace("SID=x\r\n", "") << noSid << Application::title()
                                     << QString();
        QTest::newRow("no configuration file") << QByteArray() << noConnection << error << QString();
        QTest::newRow("installation in a section of its own")
            << completeIni("sqlite:x.db").replace("Instalacion=7\r\n", "[Instalacion]\r\nInstalacion=7\r\n")
            << noConnection << error << QString();
        QTest::newRow("database file missing")
            << completeIni("sqlite:no-such-file.db") << noConnection << error
            << QStringLiteral("No existe el archivo de base de datos");
        QTest::newRow("unopenable data source")
            << completeIni("sqlite:/nonexistent-folder/x.db") << noConnection << error
            << QStringLiteral("No existe la carpeta de la base de datos");
        QTest::newRow("password in a malformed data source")
            << completeIni("postgresql://regusr1:Secr3tPw@db.example") << noConnection << error
            << QStringLiteral("postgresql://regusr1:***@db.example");
    }

    void programEnds()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        if (!ini.isEmpty())
            m_fixture->writeIni(ini);
        try {
            ConnectDatabase();
            QFAIL("the program went on");
        } catch (const ProgramEnd& end) {
            QVERIFY(end.exitStatus != 0);
        }
        QCOMPARE(m_fixture->messages.shown.size(), 1);
        QCOMPARE(m_fixture->messages.shown.first(), (ShownMessage{text, MessageIcon::Critical, title}));
        if (!reason.isEmpty())
            QVERIFY2(ConnectionFailureReason().contains(reason) && !ConnectionFailureReason().contains(QLatin1String("Secr3t")),
                     qPrintable(ConnectionFailureReason()));
    }

    void emptySidCreatesNoConnection()
    {
        m_fixture->writeIni(completeIni(""));
        QVERIFY_THROWS_EXCEPTION(ProgramEnd, ConnectDatabase());
        QVERIFY(!DbConnection);
        QCOMPARE(DatabaseType, QStringLiteral("SQL"));
        QCOMPARE(ServerName.trimmed(), QStringLiteral("ODBC.DLL"));
    }

    void opensWithTheTrimmedServiceName_data()
    {
        QTest::addColumn<int>("folderLength");  // of the database's folder below the test's own
        QTest::newRow("short") << 0;
        QTest::newRow("data source longer than the connection string's 200 characters") << 220;
    }

    void opensWithTheTrimmedServiceName()
    {
        // SQLite rejects "SET LOCK_TIMEOUT 0": dropped without a word, the connection stays open.
        QFETCH(int, folderLength);
        const QString folder = folderLength > 0 ? QString(folderLength, QLatin1Char('d')) : QStringLiteral(".");
        QVERIFY(QDir(m_fixture->folder.path()).mkpath(folder));
        const QString database = m_fixture->folder.filePath(folder + QStringLiteral("/retratix.db"));
        writeFile(database, QByteArray());  // an empty file is an empty SQLite database
        m_fixture->writeIni(completeIni("  sqlite:" + database.toUtf8() + "  "));
        ConnectDatabase();
        QVERIFY(m_fixture->messages.shown.isEmpty());
        QVERIFY(DbConnection);
        QCOMPARE(DbConnection->state(), int32_t(db::Connection::StateOpen));
        // The data source reaches the connection whole.
        QCOMPARE(DbConnectionString.trimmed(), Prefix + QStringLiteral("sqlite:") + database);
        QCOMPARE(DatabaseType, QStringLiteral("SQL"));
        QCOMPARE(ServerName.value(), QStringLiteral("ODBC.DLL       "));
        DbConnection->execute(QStringLiteral("CREATE TABLE t (c INTEGER)"));
    }

private:
    std::unique_ptr<StartupFixture> m_fixture;
};

QTEST_GUILESS_MAIN(TestConnectDatabase)
#include "tst_connect_database.moc"
