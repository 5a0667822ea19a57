// The server's side of the sync: the tables and triggers that give every task its identity and revision, made
// when they are missing.
#include "store/Statements.h"
#include "store/TextRules.h"
#include "sync/SyncCore.h"

namespace {

// The server's lock on the revision counter: taken by every change to the task table before it draws a revision,
// held to its commit, so that revisions come in commit order and "everything after N" never skips a late commit.
const char RevisionLock[] = "127970100717933";

const char TablesCheck[] = "SELECT to_regclass('tables') IS NOT NULL AND to_regclass('tiskel_hub') IS NOT NULL "
                           "AND to_regclass('tiskel_rev') IS NOT NULL AND to_regclass('tiskel_rev_seq') IS NOT NULL "
                           "AND (SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('tables') "
                           "AND tgname IN ('tiskel_rev_row', 'tiskel_rev_truncate', 'tiskel_tables_changed') "
                           "AND tgenabled IN ('O', 'A')) = 3";

QByteArray RowTrigger()
{
    return QByteArray("CREATE OR REPLACE FUNCTION tiskel_rev_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                      "SET search_path FROM CURRENT AS $f$\n"
                      "DECLARE task uuid;\n"
                      "BEGIN\n"
                      "  PERFORM pg_advisory_xact_lock(")
        + RevisionLock
        + ");\n"
          "  IF TG_OP = 'INSERT' THEN\n"
          "    task := NULLIF(current_setting('tiskel.uid', true), '')::uuid;\n"
          "    PERFORM set_config('tiskel.uid', '', true);\n"
          "    IF task IS NULL AND coalesce(current_setting('tiskel.uids', true), '') <> '' THEN\n"
          "      task := split_part(current_setting('tiskel.uids', true), ',', 1)::uuid;\n"
          "      PERFORM set_config('tiskel.uids', substr(current_setting('tiskel.uids', true), 38), true);\n"
          "    END IF;\n"
          "    IF task IS NOT NULL THEN\n"
          "      UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq'), deleted = false, revived = true\n"
          "        WHERE uid = task AND deleted;\n"
          "      IF FOUND THEN RETURN NULL; END IF;\n"
          "    END IF;\n"
          "    INSERT INTO tiskel_rev (uid, id, rev)\n"
          "      VALUES (coalesce(task, gen_random_uuid()), NEW.id, nextval('tiskel_rev_seq'));\n"
          "  ELSIF TG_OP = 'UPDATE' THEN\n"
          "    UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq') WHERE id = OLD.id AND NOT deleted;\n"
          "    IF NOT FOUND THEN\n"
          "      INSERT INTO tiskel_rev (uid, id, rev) VALUES (gen_random_uuid(), NEW.id, nextval('tiskel_rev_seq'));\n"
          "    END IF;\n"
          "  ELSE\n"
          "    UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
          "      deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq')\n"
          "      WHERE id = OLD.id AND NOT deleted;\n"
          "  END IF;\n"
          "  RETURN NULL;\n"
          "END $f$";
}

QByteArray TruncateTrigger()
{
    return QByteArray("CREATE OR REPLACE FUNCTION tiskel_rev_truncate() RETURNS trigger LANGUAGE plpgsql "
                      "SECURITY DEFINER SET search_path FROM CURRENT AS $f$\n"
                      "BEGIN\n"
                      "  PERFORM pg_advisory_xact_lock(")
        + RevisionLock
        + ");\n"
          "  UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
          "    deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq')\n"
          "    WHERE NOT deleted;\n"
          "  RETURN NULL;\n"
          "END $f$";
}

}  // namespace

void TSyncSession::EnsureServer()
{
    // A session in replica mode fires no ordinary trigger: its writes would draw no revision, and no other machine
    // would ever see them.
    if (m_link.Exec("SELECT current_setting('session_replication_role')", Deadline()).Text(0, 0) == "replica") {
        throw TSyncError(QStringLiteral("连接处于复制模式（session_replication_role = replica），服务器上的触发器不会"
                                        "运行，本机的修改不能同步：请从 Link.server 中去掉这个设置。"),
                         false);
    }
    if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0)) {
        return;
    }
    try {
        m_link.Exec("BEGIN", Deadline());
        m_link.Exec(Statements::ServerCreationLock.toUtf8(), Deadline());
        m_link.Exec(TextRules::CreateTableDialect(Statements::CreateTable, Statements::ServerCounterColumn).toUtf8(),
                    Deadline());
        // Writers wait until the triggers are in place (a writer's trigger never waits on this transaction while
        // holding what it needs), and another program may have put them there while this one waited.
        m_link.Exec("LOCK TABLE tables IN SHARE ROW EXCLUSIVE MODE", Deadline());
        if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0)) {
            m_link.Exec("COMMIT", Deadline());
            return;
        }
        const TPgResult before
            = m_link.Exec("SELECT to_regclass('tiskel_rev') IS NOT NULL, EXISTS (SELECT 1 FROM pg_trigger "
                          "WHERE tgrelid = to_regclass('tables') AND tgname = 'tiskel_rev_row' "
                          "AND tgenabled IN ('O', 'A'))",
                          Deadline());
        const bool hadRevisions = before.Flag(0, 0);
        const bool hadTrigger = before.Flag(0, 1);
        const QList<QByteArray> setup = {
            "CREATE TABLE IF NOT EXISTS tiskel_hub (identity uuid NOT NULL)",
            "INSERT INTO tiskel_hub (identity) SELECT gen_random_uuid() WHERE NOT EXISTS (SELECT 1 FROM tiskel_hub)",
            "CREATE SEQUENCE IF NOT EXISTS tiskel_rev_seq",
            "CREATE TABLE IF NOT EXISTS tiskel_rev (uid uuid PRIMARY KEY, id bigint UNIQUE, rev bigint NOT NULL, "
            "deleted boolean NOT NULL DEFAULT false, deleted_by text, revived boolean NOT NULL DEFAULT false)",
            "CREATE INDEX IF NOT EXISTS tiskel_rev_rev ON tiskel_rev (rev)",
            RowTrigger(),
            TruncateTrigger(),
            Statements::ServerChangeNotice.value(0).toUtf8(),
            "CREATE OR REPLACE TRIGGER tiskel_rev_row AFTER INSERT OR UPDATE OR DELETE ON tables "
            "FOR EACH ROW EXECUTE FUNCTION tiskel_rev_row()",
            "CREATE OR REPLACE TRIGGER tiskel_rev_truncate AFTER TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_rev_truncate()",
            "CREATE OR REPLACE TRIGGER tiskel_tables_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_tables_changed()",
            // A trigger an administrator disabled is one that is missing.
            "ALTER TABLE tables ENABLE TRIGGER tiskel_rev_row",
            "ALTER TABLE tables ENABLE TRIGGER tiskel_rev_truncate",
            "ALTER TABLE tables ENABLE TRIGGER tiskel_tables_changed",
            QByteArray("SELECT pg_advisory_xact_lock(") + RevisionLock + ")",
        };
        for (const QByteArray &statement : setup) {
            m_link.Exec(statement, Deadline());
        }
        // Changes made while the triggers were missing or disabled carry no revision: every task is announced again.
        if (hadRevisions && !hadTrigger) {
            m_link.Exec("UPDATE tiskel_rev SET rev = nextval('tiskel_rev_seq') WHERE NOT deleted", Deadline());
        }
        m_link.Exec("UPDATE tiskel_rev r SET id = NULL, deleted = true, revived = false, "
                    "rev = nextval('tiskel_rev_seq') WHERE NOT deleted "
                    "AND NOT EXISTS (SELECT 1 FROM tables t WHERE t.id = r.id)",
                    Deadline());
        // The tasks of a list made before the sync, or added while the triggers were missing, get their identity.
        m_link.Exec("INSERT INTO tiskel_rev (uid, id, rev) SELECT gen_random_uuid(), id, nextval('tiskel_rev_seq') "
                    "FROM (SELECT t.id FROM tables t WHERE t.id IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM tiskel_rev r WHERE r.id = t.id) ORDER BY t.id) AS missing",
                    Deadline());
        m_link.Exec("COMMIT", Deadline());
    } catch (const TSyncError &error) {
        if (!error.Offline && m_link.IsOpen()) {
            try {
                m_link.Exec("ROLLBACK", Deadline());
            } catch (const TSyncError &) { }
        }
        if (error.SqlState == "42501") {
            throw TSyncError(QStringLiteral("此用户没有在服务器上建立同步所需的表和触发器的权限：请清单的所有者先"
                                            "运行一次 tiskel --sync（见 README）：")
                                 + error.Message,
                             false, error.SqlState);
        }
        throw;
    }
}
