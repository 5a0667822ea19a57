// The server's side of the sync: the tables and triggers that give every task its identity and revision, made
// when they are missing.
#include "store/Statements.h"
#include "store/TextRules.h"
#include "sync/SyncCore.h"

namespace {

// Revisions are drawn without any lock: writers never wait for one another, and a transaction left open holds no
// one's writes. Each revision keeps the transaction that wrote it (its xid); a machine pulls everything after its
// cursor, and again everything whose transaction was not yet older than every transaction still running when it
// last pulled (the snapshot's xmin), so a transaction that drew an earlier revision and commits later is never
// skipped.

// The server's side of the sync is there, its triggers enabled, and every new task draws its revision: by the row
// trigger where an earlier version made it fire on inserts too, else by the trigger on each inserting statement.
const char TablesCheck[]
    = "SELECT to_regclass('tables') IS NOT NULL AND to_regclass('tiskel_hub') IS NOT NULL "
      "AND to_regclass('tiskel_rev') IS NOT NULL AND to_regclass('tiskel_rev_seq') IS NOT NULL "
      "AND (SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('tables') "
      "AND tgname IN ('tiskel_rev_row', 'tiskel_rev_truncate', 'tiskel_tables_changed') "
      "AND tgenabled IN ('O', 'A')) = 3 "
      "AND EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass('tables') AND tgenabled IN ('O', 'A') "
      "AND ((tgname = 'tiskel_rev_row' AND tgtype & 4 <> 0) OR tgname = 'tiskel_rev_added'))";

// ... and as this version makes it: the revisions ordered by the owner's lock, the trigger functions running with
// the owner's rights and a search path no session can put a table of its own in front of, and the revisions of
// new tasks drawn once for each inserting statement (the row trigger no longer fires on inserts).
const char CurrentCheck[]
    = "SELECT to_regclass('tiskel_rev_order') IS NOT NULL AND (SELECT count(*) FROM pg_proc p "
      "WHERE p.oid IN (to_regproc('tiskel_rev_row'), to_regproc('tiskel_rev_truncate'), "
      "to_regproc('tiskel_rev_added')) AND p.prosecdef "
      "AND p.prosrc NOT LIKE '%pg_advisory%' AND p.prosrc NOT LIKE '%tiskel_rev_order%' "
      "AND p.prosrc LIKE '%pg_current_xact_id%' "
      "AND array_to_string(p.proconfig, ' ') LIKE '%pg_temp') = 3 "
      "AND EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('tiskel_hub') AND attname = 'relinked' "
      "AND NOT attisdropped) "
      "AND EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('tiskel_rev') AND attname = 'xid' "
      "AND NOT attisdropped) "
      "AND EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass('tables') AND tgname = 'tiskel_rev_added' "
      "AND tgenabled IN ('O', 'A')) "
      "AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass('tables') AND tgname = 'tiskel_rev_row' "
      "AND tgtype & 4 <> 0)";

// Whether this account is the list's owner (or acts as it): only the owner makes or changes the sync's tables.
const char OwnerCheck[] = "SELECT pg_has_role(current_user, (SELECT relowner FROM pg_class "
                          "WHERE oid = to_regclass('tables')), 'USAGE')";

// Every task on the server has its identity and revision.
const char RevisionsComplete[] = "SELECT NOT EXISTS (SELECT 1 FROM tables t WHERE NOT EXISTS "
                                 "(SELECT 1 FROM tiskel_rev r WHERE r.id = t.id AND NOT r.deleted))";

// A changed or deleted task's revision, drawn for each row.
QByteArray RowTrigger()
{
    return QByteArray(
        "CREATE OR REPLACE FUNCTION tiskel_rev_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path FROM CURRENT AS $f$\n"
        "BEGIN\n"
        "  IF TG_OP = 'UPDATE' THEN\n"
        "    UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq'), xid = pg_current_xact_id()\n"
        "      WHERE id = OLD.id AND NOT deleted;\n"
        "    IF NOT FOUND THEN\n"
        "      INSERT INTO tiskel_rev (uid, id, rev, xid)\n"
        "        VALUES (gen_random_uuid(), NEW.id, nextval('tiskel_rev_seq'), pg_current_xact_id());\n"
        "    END IF;\n"
        "  ELSE\n"
        "    UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
        "      deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq'),\n"
        "      xid = pg_current_xact_id() WHERE id = OLD.id AND NOT deleted;\n"
        "  END IF;\n"
        "  RETURN NULL;\n"
        "END $f$");
}

// The revisions of every task one statement added (an INSERT of any number of rows, a COPY), drawn at once. A task's
// identity comes from the sync, in settings of the transaction that the statement consumes: tiskel.batch_ids and
// tiskel.batch_uids, two arrays that pair each row's id with its identity (a row another trigger left out or moved to
// another id takes none); tiskel.uid, the one task of a statement adding one; or tiskel.uids, the identities in the
// order of the rows' ids, as an earlier version of the sync sends them (which checks the result itself). A task that
// comes with no identity gets a new one. An identity whose task was deleted brings that task back to life under its old
// identity.
QByteArray AddedTrigger()
{
    return QByteArray(
        "CREATE OR REPLACE FUNCTION tiskel_rev_added() RETURNS trigger LANGUAGE plpgsql "
        "SECURITY DEFINER SET search_path FROM CURRENT AS $f$\n"
        "DECLARE\n"
        "  one uuid := NULLIF(current_setting('tiskel.uid', true), '')::uuid;\n"
        "  ids bigint[] := NULLIF(current_setting('tiskel.batch_ids', true), '')::bigint[];\n"
        "  uids uuid[] := NULLIF(current_setting('tiskel.batch_uids', true), '')::uuid[];\n"
        "  listed uuid[] := string_to_array(NULLIF(current_setting('tiskel.uids', true), ''), ',')"
        "::uuid[];\n"
        "BEGIN\n"
        "  PERFORM set_config('tiskel.uid', '', true), set_config('tiskel.uids', '', true),\n"
        "    set_config('tiskel.batch_ids', '', true), set_config('tiskel.batch_uids', '', true);\n"
        "  WITH added AS MATERIALIZED (\n"
        "    SELECT a.id, coalesce(CASE WHEN ids IS NOT NULL THEN p.uid\n"
        "      WHEN one IS NOT NULL THEN CASE WHEN a.n = 1 THEN one ELSE listed[a.n - 1] END\n"
        "      ELSE listed[a.n] END, gen_random_uuid()) AS uid\n"
        "    FROM (SELECT id, row_number() OVER (ORDER BY id) AS n FROM tiskel_new_tasks) AS a\n"
        "    LEFT JOIN unnest(ids, uids) AS p (id, uid) ON ids IS NOT NULL AND p.id = a.id),\n"
        "  revived AS (UPDATE tiskel_rev r SET id = a.id, rev = nextval('tiskel_rev_seq'), deleted = false,\n"
        "    revived = true, xid = pg_current_xact_id() FROM added a\n"
        "    WHERE r.uid = ANY (ARRAY(SELECT uid FROM added)) AND r.uid = a.uid AND r.deleted RETURNING r.uid)\n"
        "  INSERT INTO tiskel_rev (uid, id, rev, xid)\n"
        "    SELECT uid, id, nextval('tiskel_rev_seq'), pg_current_xact_id() FROM (SELECT a.uid, a.id FROM added a\n"
        "      WHERE NOT EXISTS (SELECT 1 FROM revived v WHERE v.uid = a.uid) ORDER BY a.id) AS fresh;\n"
        "  RETURN NULL;\n"
        "END $f$");
}

QByteArray TruncateTrigger()
{
    return QByteArray(
        "CREATE OR REPLACE FUNCTION tiskel_rev_truncate() RETURNS trigger LANGUAGE plpgsql "
        "SECURITY DEFINER SET search_path FROM CURRENT AS $f$\n"
        "BEGIN\n"
        "  UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
        "    deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq'),\n"
        "    xid = pg_current_xact_id() WHERE NOT deleted;\n"
        "  RETURN NULL;\n"
        "END $f$");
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
    m_addsPerStatement = false;
    if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0)) {
        if (m_link.Exec(CurrentCheck, Deadline()).Flag(0, 0)) {
            m_addsPerStatement = true;
            if (m_link.Exec(RevisionsComplete, Deadline()).Flag(0, 0)) {
                return;
            }
        }
        // Made by an earlier version, or missing rows: put right at the owner's next sync. Until then an account
        // that only edits the list syncs with the tables as they are (a missing row is refused by the pull).
        if (!m_link.Exec(OwnerCheck, Deadline()).Flag(0, 0)) {
            return;
        }
    }
    try {
        m_link.Exec("BEGIN", Deadline());
        m_link.Exec(Statements::ServerCreationLock.toUtf8(), Deadline());
        m_link.Exec(TextRules::CreateTableDialect(Statements::CreateTable, Statements::ServerCounterColumn).toUtf8(),
                    Deadline());
        // Writers wait until the triggers are in place (a writer's trigger never waits on this transaction while
        // holding what it needs), and another program may have put them there while this one waited.
        m_link.Exec("LOCK TABLE tables IN SHARE ROW EXCLUSIVE MODE", Deadline());
        if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0) && m_link.Exec(CurrentCheck, Deadline()).Flag(0, 0)
            && m_link.Exec(RevisionsComplete, Deadline()).Flag(0, 0)) {
            m_link.Exec("COMMIT", Deadline());
            m_addsPerStatement = true;
            return;
        }
        const TPgResult before
            = m_link.Exec("SELECT to_regclass('tiskel_rev') IS NOT NULL, EXISTS (SELECT 1 FROM pg_trigger "
                          "WHERE tgrelid = to_regclass('tables') AND tgname = 'tiskel_rev_row' "
                          "AND tgenabled IN ('O', 'A'))",
                          Deadline());
        const bool hadRevisions = before.Flag(0, 0);
        const bool hadTrigger = before.Flag(0, 1);
        // The trigger functions, made now, keep this search path: the list's schema, and never a session's own
        // temporary tables before it.
        m_link.Exec("SELECT set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true)", Deadline());
        QList<QByteArray> setup = {
            "CREATE TABLE IF NOT EXISTS tiskel_hub (identity uuid NOT NULL)",
            // Moves whenever tasks that had lost their revisions are given new identities: every machine then
            // links its tasks with the server's by matching, as at a first link.
            "ALTER TABLE tiskel_hub ADD COLUMN IF NOT EXISTS relinked bigint NOT NULL DEFAULT 0",
            "CREATE SEQUENCE IF NOT EXISTS tiskel_rev_seq",
            "CREATE TABLE IF NOT EXISTS tiskel_rev_order ()",
            "CREATE TABLE IF NOT EXISTS tiskel_rev (uid uuid PRIMARY KEY, id bigint UNIQUE, rev bigint NOT NULL, "
            "deleted boolean NOT NULL DEFAULT false, deleted_by text, revived boolean NOT NULL DEFAULT false)",
            "CREATE INDEX IF NOT EXISTS tiskel_rev_rev ON tiskel_rev (rev)",
            "ALTER TABLE tiskel_rev ADD COLUMN IF NOT EXISTS xid xid8",
            "CREATE INDEX IF NOT EXISTS tiskel_rev_xid ON tiskel_rev (xid)",
            RowTrigger(),
            TruncateTrigger(),
            AddedTrigger(),
            Statements::ServerChangeNotice.value(0).toUtf8(),
            "CREATE OR REPLACE TRIGGER tiskel_rev_row AFTER UPDATE OR DELETE ON tables "
            "FOR EACH ROW EXECUTE FUNCTION tiskel_rev_row()",
            "CREATE OR REPLACE TRIGGER tiskel_rev_added AFTER INSERT ON tables REFERENCING NEW TABLE AS "
            "tiskel_new_tasks FOR EACH STATEMENT EXECUTE FUNCTION tiskel_rev_added()",
            "CREATE OR REPLACE TRIGGER tiskel_rev_truncate AFTER TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_rev_truncate()",
            "CREATE OR REPLACE TRIGGER tiskel_tables_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_tables_changed()",
            // A trigger an administrator disabled is one that is missing.
            "ALTER TABLE tables ENABLE TRIGGER tiskel_rev_row",
            "ALTER TABLE tables ENABLE TRIGGER tiskel_rev_truncate",
            "ALTER TABLE tables ENABLE TRIGGER tiskel_rev_added",
            "ALTER TABLE tables ENABLE TRIGGER tiskel_tables_changed",
            // The side tables are written by the trigger functions alone: an account that edits the list is given
            // the right to read them, no more (see README).
            "REVOKE ALL ON tiskel_hub, tiskel_rev, tiskel_rev_order FROM PUBLIC",
            "REVOKE ALL ON SEQUENCE tiskel_rev_seq FROM PUBLIC",
        };
        // A new list gets its identity. Once the list has revisions, a missing identity is put back as the
        // machines know it (the pull), never made anew: a new one would be another list to every machine.
        if (!hadRevisions) {
            setup.insert(1,
                         "INSERT INTO tiskel_hub (identity) SELECT gen_random_uuid() "
                         "WHERE NOT EXISTS (SELECT 1 FROM tiskel_hub)");
        }
        for (const QByteArray &statement : setup) {
            m_link.Exec(statement, Deadline());
        }
        // Changes made while the triggers were missing or disabled carry no revision: every task is announced again.
        if (hadRevisions && !hadTrigger) {
            m_link.Exec("UPDATE tiskel_rev SET rev = nextval('tiskel_rev_seq'), xid = pg_current_xact_id() WHERE NOT "
                        "deleted",
                        Deadline());
        }
        m_link.Exec("UPDATE tiskel_rev r SET id = NULL, deleted = true, revived = false, "
                    "rev = nextval('tiskel_rev_seq'), xid = pg_current_xact_id() WHERE NOT deleted "
                    "AND NOT EXISTS (SELECT 1 FROM tables t WHERE t.id = r.id)",
                    Deadline());
        // The tasks of a list made before the sync, or added while the triggers were missing, get their identity.
        // In a list that had revisions, a task without one lost it (rows of tiskel_rev deleted): the machines know
        // it under an identity that is gone, and are told to link it again.
        m_link.Exec(QByteArray("WITH missing AS (INSERT INTO tiskel_rev (uid, id, rev, xid) "
                               "SELECT gen_random_uuid(), id, nextval('tiskel_rev_seq'), pg_current_xact_id() "
                               "FROM (SELECT t.id FROM tables t WHERE t.id IS NOT NULL AND NOT EXISTS "
                               "(SELECT 1 FROM tiskel_rev r WHERE r.id = t.id) ORDER BY t.id) AS missing RETURNING 1) ")
                        + (hadRevisions ? "UPDATE tiskel_hub SET relinked = relinked + 1 WHERE EXISTS (SELECT 1 FROM "
                                          "missing)"
                                        : "SELECT count(*) FROM missing"),
                    Deadline());
        m_link.Exec("COMMIT", Deadline());
        m_addsPerStatement = true;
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

bool TSyncSession::ListOwner()
{
    return m_link.Exec(OwnerCheck, Deadline()).Flag(0, 0);
}

void TSyncSession::PutIdentityBack(const QByteArray &identity)
{
    m_link.Exec("INSERT INTO tiskel_hub (identity) SELECT $1::text::uuid WHERE NOT EXISTS (SELECT 1 FROM tiskel_hub)",
                { identity }, Deadline());
}
