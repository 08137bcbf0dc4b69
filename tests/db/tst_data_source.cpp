// How a connection string and its data source reach an engine, how opens fail, and how engine
// errors become the program's failure numbers.

#include "engines.h"

#include "common/platform.h"
#include "db/connection.h"
#include "db/data_source.h"
#include "db/driver_details.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FolderPlatform final : public Platform {
public:
    explicit FolderPlatform(QString folder) : m_folder(std::move(folder)) {}
    QString programFolder() const override { return m_folder; }

private:
    QString m_folder;
};

}  // namespace

class DataSourceTest final : public QObject {
    Q_OBJECT

private slots:
    void init() { Platform::install(&m_platform); }
    void cleanup() { Platform::install(nullptr); }

    void connectionStringValues_data()
    {
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString program = programConnectionString(QStringLiteral("sqlite:datos/retratix.db")) + QString(100, QLatin1Char(' '));
        QTest::newRow("data source padded to 200") << program << QStringLiteral("Data Source") << QStringLiteral("sqlite:datos/retratix.db");
        QTest::newRow("user, other case") << program << QStringLiteral("user id") << QStringLiteral("regusr1");
        QTest::newRow("password") << program << QStringLiteral("PASSWORD") << QStringLiteral("3k9tWqRm");
        QTest::newRow("blanks around key and value") << QStringLiteral(" Data Source = ORCL ;") << QStringLiteral("Data Source")
                                                     << QStringLiteral("ORCL");
        QTest::newRow("quoted value") << QStringLiteral("Password=\" a b \"") << QStringLiteral("Password") << QStringLiteral(" a b ");
        QTest::newRow("quoted value with semicolons") << QStringLiteral("Data Source=\"odbc:DRIVER=x;Port=1\";User ID=u")
                                                      << QStringLiteral("Data Source") << QStringLiteral("odbc:DRIVER=x;Port=1");
        QTest::newRow("key after a quoted value") << QStringLiteral("Data Source='a;b' ; User ID = u ")
                                                  << QStringLiteral("user id") << QStringLiteral("u");
        QTest::newRow("doubled quote") << QStringLiteral("Password='it''s'") << QStringLiteral("Password")
                                       << QStringLiteral("it's");
        QTest::newRow("absent key") << program << QStringLiteral("Initial Catalog") << QString();
    }
    void connectionStringValues()
    {
        QFETCH(QString, connectionString);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(db::connectionStringValue(connectionString, key), value);
    }

    void dataSourcesNameEngines_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("where");  // path, host:port/database, or service
        QTest::newRow("relative SQLite path") << QStringLiteral("sqlite:datos/retratix.db") << int(db::Engine::SQLite)
                                              << QStringLiteral("/programa/datos/retratix.db");
        QTest::newRow("absolute SQLite path, blanks around") << QStringLiteral("  sqlite:/srv/r.db  ") << int(db::Engine::SQLite)
                                                             << QStringLiteral("/srv/r.db");
        QTest::newRow("scheme in capitals") << QStringLiteral("SQLITE:r.db") << int(db::Engine::SQLite)
                                            << QStringLiteral("/programa/r.db");
        QTest::newRow("PostgreSQL with port") << QStringLiteral("postgresql://db.local:5433/polidex")
                                              << int(db::Engine::PostgreSQL) << QStringLiteral("db.local:5433/polidex");
        QTest::newRow("PostgreSQL default port") << QStringLiteral("postgresql://127.0.0.1/polidex")
                                                 << int(db::Engine::PostgreSQL) << QStringLiteral("127.0.0.1:5432/polidex");
        QTest::newRow("ODBC") << QStringLiteral("odbc: Polidex ") << int(db::Engine::Odbc) << QStringLiteral("Polidex");
        QTest::newRow("Oracle service") << QStringLiteral(" ORCL ") << int(db::Engine::OracleService) << QStringLiteral("ORCL");
        QTest::newRow("Oracle easy connect") << QStringLiteral("dbhost:1521/ORCL") << int(db::Engine::OracleService)
                                             << QStringLiteral("dbhost:1521/ORCL");
    }
    void dataSourcesNameEngines()
    {
        QFETCH(QString, dataSource);
        QFETCH(int, engine);
        QFETCH(QString, where);
        const db::DataSource source = db::parseDataSource(dataSource);
        QCOMPARE(int(source.engine), engine);
        switch (source.engine) {
        case db::Engine::SQLite:
            if (where.startsWith(QLatin1String("/programa/")))
                where.replace(0, 9, m_folder.path());
            QCOMPARE(source.path, where);
            break;
        case db::Engine::PostgreSQL:
            QCOMPARE(QStringLiteral("%1:%2/%3").arg(source.host).arg(source.port).arg(source.database), where);
            break;
        default: QCOMPARE(source.database, where); break;
        }
    }

    void malformedDataSourcesFail_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::newRow("blanks only") << QStringLiteral("   ");
        QTest::newRow("SQLite without path") << QStringLiteral("sqlite:");
        QTest::newRow("PostgreSQL without database") << QStringLiteral("postgresql://127.0.0.1:5432");
        QTest::newRow("PostgreSQL without host") << QStringLiteral("postgresql:///polidex");
        QTest::newRow("ODBC without name") << QStringLiteral("odbc: ");
        // The driver's options are joined with ";": a value holding one would smuggle in another.
        QTest::newRow("option value with a semicolon")
            << QStringLiteral("postgresql://127.0.0.1/polidex?application_name=a;sslmode=disable");
        QTest::newRow("option that is no keyword") << QStringLiteral("postgresql://127.0.0.1/polidex?ssl-mode=require");
    }
    void malformedDataSourcesFail()
    {
        QFETCH(QString, dataSource);
        QVERIFY_THROWS_EXCEPTION(Failure, db::parseDataSource(dataSource));
    }

    // A password never shows where a data source is shown (a refused one is, in its failure's text),
    // whatever the spelling of its key.
    void passwordsNeverShow_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("shown");
        const QString pg = QStringLiteral("postgresql://db.example/suite");
        QTest::newRow("the URL's own") << QStringLiteral("postgresql://regusr1:Secr3tPw@db.example/suite")
                                       << QStringLiteral("postgresql://regusr1:***@db.example/suite");
        QTest::newRow("password") << pg + QStringLiteral("?password=Secr3tPw&sslmode=require")
                                  << pg + QStringLiteral("?password=***&sslmode=require");
        QTest::newRow("PASSWORD, refused") << pg + QStringLiteral("?sslmode=require&PASSWORD=Secr3tPw")
                                           << pg + QStringLiteral("?sslmode=require&PASSWORD=***");
        QTest::newRow("Password, refused") << pg + QStringLiteral("?Password=Secr3tPw") << pg + QStringLiteral("?Password=***");
        QTest::newRow("sslpassword") << pg + QStringLiteral("?sslkey=/k.pem&sslpassword=Secr3tPw")
                                     << pg + QStringLiteral("?sslkey=/k.pem&sslpassword=***");
        QTest::newRow("SSLPassword, refused") << pg + QStringLiteral("?SSLPassword=Secr3tPw")
                                              << pg + QStringLiteral("?SSLPassword=***");
        QTest::newRow("key percent-encoded") << pg + QStringLiteral("?pass%77ord=Secr3tPw") << pg + QStringLiteral("?password=***");
        QTest::newRow("passfile names a file") << pg + QStringLiteral("?passfile=/etc/retratix/pgpass")
                                               << pg + QStringLiteral("?passfile=/etc/retratix/pgpass");
        QTest::newRow("ODBC connection string")
            << QStringLiteral("odbc:DRIVER={PostgreSQL Unicode};Servername=db;UID=regusr1;pwd={Secr3tPw;x}")
            << QStringLiteral("odbc:DRIVER={PostgreSQL Unicode};Servername=db;UID=regusr1;pwd=***");
    }
    void passwordsNeverShow()
    {
        QFETCH(QString, dataSource);
        QFETCH(QString, shown);
        QCOMPARE(db::shownDataSource(dataSource), shown);
        try {
            db::parseDataSource(dataSource);
        } catch (const Failure& failure) {
            QVERIFY2(!failure.description.contains(QLatin1String("Secr3t")), qPrintable(failure.description));
            QVERIFY2(QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("refused")),
                     qPrintable(failure.description));
        }
    }

    // Every failed open leaves the connection closed, which start-up reports as "no connection".
    void opensThatFail_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("said");  // in the failure's description, where it matters
        QTest::newRow("SQLite folder missing") << QStringLiteral("sqlite:no_such_folder/retratix.db") << QString();
        QTest::newRow("SQLite file missing") << QStringLiteral("sqlite:missing.db") << QString();
        QTest::newRow("unknown ODBC data source") << QStringLiteral("odbc:no_such_dsn_retratix") << QString();
        QTest::newRow("unknown service name") << QStringLiteral("NO_SUCH_SERVICE") << QString();
        QTest::newRow("unknown scheme") << QStringLiteral("mysql://127.0.0.1/polidex") << QString();
        // Without libpq (RETRATIX_LIBPQ off) PostgreSQL is refused before any connection, naming ODBC.
        QTest::newRow("PostgreSQL, nobody listening or no libpq")
            << QStringLiteral("postgresql://127.0.0.1:1/polidex")
            << (db::detail::postgresAvailable() ? QString() : QStringLiteral("use un origen de datos ODBC"));
    }
    void opensThatFail()
    {
        QFETCH(QString, dataSource);
        QFETCH(QString, said);
        db::Connection connection;
        connection.setConnectionTimeout(2);
        try {
            connection.open(programConnectionString(dataSource));
            QFAIL("opened");
        } catch (const Failure& failure) {
            QVERIFY(!failure.description.isEmpty());
            QVERIFY2(failure.description.contains(said), qPrintable(failure.description));
        }
        QCOMPARE(connection.state(), int(db::Connection::StateClosed));
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("missing.db"))));  // nothing was created
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("no_such_folder"))));
    }

    void sqliteOpensRelativeToTheProgramFolder()
    {
        db::createSqliteFile(m_folder.filePath(QStringLiteral("retratix.db")));
        db::Connection connection;
        connection.setConnectionString(programConnectionString(QStringLiteral(" sqlite:retratix.db ")) + QString(100, QLatin1Char(' ')));
        connection.open(QString());
        QCOMPARE(connection.state(), int(db::Connection::StateOpen));
        QCOMPARE(connection.driverName(), QStringLiteral("QSQLITE"));
        // The lock time-out statement of start-up is refused, and the connection stays usable.
        QVERIFY_THROWS_EXCEPTION(Failure, connection.execute(QStringLiteral("SET LOCK_TIMEOUT 0")));
        connection.execute(QStringLiteral("CREATE TABLE T (A INTEGER)"));
        QCOMPARE(connection.state(), int(db::Connection::StateOpen));
    }

    // A server that takes the connection and never answers: the open gives up after the time-out.
    void unansweringServerFailsWithinTheTimeout_data()
    {
        QTest::addColumn<QString>("dataSourceTemplate");  // %1: the port
        QTest::newRow("PostgreSQL") << QStringLiteral("postgresql://127.0.0.1:%1/retratix");
        const QString driver = qEnvironmentVariable("RETRATIX_ODBC_DRIVER");
        if (!driver.isEmpty())
            QTest::newRow("ODBC") << QStringLiteral("\"odbc:DRIVER=") + driver +
                                         QStringLiteral(";Servername=127.0.0.1;Port=%1;Database=retratix\"");
    }
    void unansweringServerFailsWithinTheTimeout()
    {
        QFETCH(QString, dataSourceTemplate);
        if (dataSourceTemplate.startsWith(QLatin1String("postgresql:")) && !db::detail::postgresAvailable())
            QSKIP("this build has no libpq: PostgreSQL is refused at once (opensThatFail)");
        QTcpServer silent;  // the kernel accepts; nobody ever answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        db::Connection connection;
        connection.setConnectionTimeout(2);
        QElapsedTimer timer;
        timer.start();
        QString description;
        try {
            connection.open(programConnectionString(dataSourceTemplate.arg(silent.serverPort())));
            QFAIL("opened");
        } catch (const Failure& failure) {
            description = failure.description;
        }
        // It waited for the server (a quick failure would be another fault) and gave up in time.
        const QString elapsed = QString::number(timer.elapsed()) + QStringLiteral(" ms: ") + description;
        QVERIFY2(timer.elapsed() >= 1500, qPrintable(elapsed));
        QVERIFY2(timer.elapsed() < 6000, qPrintable(elapsed));
        QCOMPARE(connection.state(), int(db::Connection::StateClosed));
    }

    void serverAccountComesFromTheConnectionString()
    {
        const QString pg = qEnvironmentVariable("RETRATIX_PG_DATASOURCE");
        if (pg.isEmpty())
            QSKIP("RETRATIX_PG_DATASOURCE not set");
        db::Connection connection;
        connection.open(programConnectionString(pg + QStringLiteral("   ")));
        QCOMPARE(connection.driverName(), QStringLiteral("QPSQL"));
        db::Connection wrongPassword;
        QVERIFY_THROWS_EXCEPTION(Failure, wrongPassword.open(QStringLiteral("User ID=regusr1;Password=wrong;Data Source=") + pg));
        QCOMPARE(wrongPassword.state(), int(db::Connection::StateClosed));
    }

    // Connection options as PostgreSQL users write them in the URL: TLS verified against a
    // certificate authority, the time to connect, the name the server shows; the URL's account
    // stands for the program's. A password never shows in a failure's text.
    void connectionOptionsInTheUrl_data()
    {
        QTest::addColumn<QString>("url");     // with {server} (host:port), {ca} (the server's) and {other ca}
        QTest::addColumn<QString>("reason");  // in the failure's text; empty: the open succeeds
        const QString db = QStringLiteral("postgresql://{server}/retratix?");
        QTest::newRow("verified TLS, options") << db + QStringLiteral("sslmode=verify-full&sslrootcert={ca}&connect_timeout=5&"
                                                                      "application_name=retratix_prueba")
                                               << QString();
        QTest::newRow("certificate of another authority")
            << db + QStringLiteral("sslmode=verify-full&sslrootcert={other ca}") << QStringLiteral("certificate verify failed");
        QTest::newRow("wrong password in the URL")
            << QStringLiteral("postgresql://regusr1:Secr3tPw@{server}/retratix?sslmode=verify-full&sslrootcert={ca}")
            << QStringLiteral("password authentication failed");
        QTest::newRow("malformed URL with a password")
            << QStringLiteral("postgresql://regusr1:Secr3tPw@{server}") << QStringLiteral("regusr1:***@");
        QTest::newRow("option that is no keyword")
            << db + QStringLiteral("ssl-mode=require") << QStringLiteral("opción no válida");
        // The README's way to keep the password out of Polidex.ini.
        QTest::newRow("password from a password file")
            << QStringLiteral("postgresql://regusr1@{server}/retratix?sslmode=verify-full&sslrootcert={ca}&"
                              "passfile={passfile}&application_name=retratix_prueba")
            << QString();
    }
    void connectionOptionsInTheUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        const QString ca = qEnvironmentVariable("RETRATIX_PG_CA");
        if (ca.isEmpty())
            QSKIP("no PostgreSQL server with TLS (test.sh starts one)");
        url.replace(QLatin1String("{server}"),
                    qEnvironmentVariable("RETRATIX_PG_HOST") + QLatin1Char(':') + qEnvironmentVariable("RETRATIX_PG_PORT"));
        url.replace(QLatin1String("{ca}"), ca).replace(QLatin1String("{other ca}"), qEnvironmentVariable("RETRATIX_PG_OTHER_CA"));
        QTemporaryDir passwords;
        QFile passfile(passwords.filePath(QStringLiteral("pgpass")));
        QVERIFY(passfile.open(QIODevice::WriteOnly) && passfile.write("*:*:retratix:regusr1:3k9tWqRm\n") > 0);
        QVERIFY(passfile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        passfile.close();
        url.replace(QLatin1String("{passfile}"), passfile.fileName());
        db::Connection connection;
        connection.setConnectionTimeout(5);
        try {
            connection.open(programConnectionString(url));
            QVERIFY2(reason.isEmpty(), qPrintable(QStringLiteral("opened ") + url));
        } catch (const Failure& failure) {
            QVERIFY2(!reason.isEmpty() && failure.description.contains(reason), qPrintable(failure.description));
            QVERIFY2(!failure.description.contains(QLatin1String("Secr3t")), qPrintable(failure.description));
            return;
        }
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("SELECT s.ssl, a.application_name FROM pg_stat_ssl s JOIN pg_stat_activity a "
                                          "ON a.pid = s.pid WHERE s.pid = pg_backend_pid()")) &&
                query.next());
        QVERIFY(query.value(0).toBool());
        QCOMPARE(query.value(1).toString(), QStringLiteral("retratix_prueba"));
    }

    void failureNumbersFromEngineErrors_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("number");
        const int integrity = ProviderError::IntegrityViolation;
        const int statement = ProviderError::StatementError;
        const int duplicate = ProviderError::DuplicateTable;
        const int permission = ProviderError::PermissionDenied;
        const int unspecified = ProviderError::Unspecified;
        const int lock = ProviderError::AbortLimitReached;
        const int other = ProviderError::ErrorsOccurred;  // shown with the engine's own description
        auto row = [](const char* name, const char* driver, const char* code, const char* message, int number) {
            QTest::newRow(name) << QString::fromLatin1(driver) << QString::fromLatin1(code)
                                << QString::fromLatin1(message) << number;
        };
        row("SQLite unique", "QSQLITE", "2067", "UNIQUE constraint failed: T.A", integrity);
        row("SQLite constraint, primary code", "QSQLITE", "19", "constraint failed", integrity);
        row("SQLite STRICT type", "QSQLITE", "3091", "cannot store TEXT value in INTEGER column", int(db::LayerError::ConversionFailed));
        row("SQLite syntax", "QSQLITE", "1", "near \"SELEC\": syntax error", statement);
        row("SQLite table exists", "QSQLITE", "1", "table T already exists", duplicate);
        row("SQLite busy", "QSQLITE", "5", "database is locked", unspecified);
        row("SQLite read-only", "QSQLITE", "8", "attempt to write a readonly database", permission);
        row("PostgreSQL foreign key", "QPSQL", "23503", "violates foreign key", integrity);
        row("PostgreSQL privilege", "QPSQL", "42501", "permission denied for table t", permission);
        row("PostgreSQL table exists", "QPSQL", "42P07", "relation \"t\" already exists", duplicate);
        row("PostgreSQL lock not available", "QPSQL", "55P03", "could not obtain lock", lock);
        row("PostgreSQL connection lost", "QPSQL", "", "server closed the connection", other);
        row("PostgreSQL login refused", "QPSQL", "28P01", "password authentication failed", permission);
        row("PostgreSQL deadlock", "QPSQL", "40P01", "deadlock detected", unspecified);
        row("PostgreSQL disk full", "QPSQL", "53100", "could not extend file", other);
        row("SQLite disk full", "QSQLITE", "13", "database or disk is full", other);
        row("SQLite I/O error", "QSQLITE", "778", "disk I/O error", other);
        row("ODBC integrity state", "QODBC", "23000", "[Oracle][ODBC]ORA-02291: parent key", integrity);
        row("ODBC Oracle privilege in a broad state", "QODBC", "42000", "ORA-01031: insufficient privileges", permission);
        row("ODBC table exists", "QODBC", "42S01", "Base table exists", duplicate);
        row("ODBC time-out", "QODBC", "HYT00", "Timeout expired", lock);
        row("Oracle driver unique", "QOCI", "1", "ORA-00001: unique constraint", integrity);
        row("Oracle driver name in use", "QOCI", "955", "ORA-00955: name is already used", duplicate);
    }
    void failureNumbersFromEngineErrors()
    {
        QFETCH(QString, driver);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(int, number);
        const Failure failure =
            db::failureFromSqlError(QSqlError(QStringLiteral("driver text"), message, QSqlError::StatementError, code), driver);
        QCOMPARE(failure.number, number);
        QCOMPARE(failure.source, driver);
        QCOMPARE(failure.description, message);
    }

private:
    QTemporaryDir m_folder;
    FolderPlatform m_platform{m_folder.path()};
};

QTEST_GUILESS_MAIN(DataSourceTest)
#include "tst_data_source.moc"
