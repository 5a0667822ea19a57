// libpq, mapped the first time a libpq function is called: only with a Link.server (the sync, --sync,
// --move-to-server) does the program load libpq and what it pulls in (TLS, Kerberos, LDAP), whose loading and
// relocation took about 9 ms of every start. The functions below are the ones the program calls, by libpq's own
// names and declarations; each forwards to the loaded library's.
//
// Without the library (a broken install: the package depends on it), the connection functions fail as libpq fails
// without memory, and the address of Link.server cannot be read, with the loader's reason as its error.

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <string>

namespace {

// libpq's interface number, the same since PostgreSQL 8.
constexpr const char *LibraryName = "libpq.so.5";

// Each name is expanded twice below, once into a pointer member and once into the lookup that
// fills it, so the two cannot drift apart. A new forwarder needs its libpq name here first:
// without it there is no member of TLibPq to name in Call.
#define TISKEL_LIBPQ_FUNCTIONS(F)                                                                                      \
    F(PQbackendPID)                                                                                                    \
    F(PQclear)                                                                                                         \
    F(PQconnectPoll)                                                                                                   \
    F(PQconnectStartParams)                                                                                            \
    F(PQconnectdb)                                                                                                     \
    F(PQconninfoFree)                                                                                                  \
    F(PQconninfoParse)                                                                                                 \
    F(PQconsumeInput)                                                                                                  \
    F(PQerrorMessage)                                                                                                  \
    F(PQexec)                                                                                                          \
    F(PQfinish)                                                                                                        \
    F(PQflush)                                                                                                         \
    F(PQfreemem)                                                                                                       \
    F(PQgetResult)                                                                                                     \
    F(PQgetisnull)                                                                                                     \
    F(PQgetlength)                                                                                                     \
    F(PQgetvalue)                                                                                                      \
    F(PQisBusy)                                                                                                        \
    F(PQlibVersion)                                                                                                    \
    F(PQnotifies)                                                                                                      \
    F(PQntuples)                                                                                                       \
    F(PQparameterStatus)                                                                                               \
    F(PQputCopyData)                                                                                                   \
    F(PQputCopyEnd)                                                                                                    \
    F(PQresultErrorField)                                                                                              \
    F(PQresultErrorMessage)                                                                                            \
    F(PQresultStatus)                                                                                                  \
    F(PQsendQuery)                                                                                                     \
    F(PQsendQueryParams)                                                                                               \
    F(PQsetNoticeProcessor)                                                                                            \
    F(PQsetnonblocking)                                                                                                \
    F(PQsocket)                                                                                                        \
    F(PQstatus)

// One pointer for each listed function. A null pointer is the sign that the function is absent,
// and Call and CallVoid test for it on every use.
struct TLibPq
{
// The type comes from the declaration in libpq-fe.h, so PQsocket becomes an int (*)(const PGconn
// *) member. The leading :: is needed because the member has the same name as the function.
#define TISKEL_LIBPQ_SLOT(name) decltype(&::name) name = nullptr;
    TISKEL_LIBPQ_FUNCTIONS(TISKEL_LIBPQ_SLOT)
#undef TISKEL_LIBPQ_SLOT
    // Why the library is not there, when it is not.
    std::string failure;

    // When the library cannot be opened, the constructor returns early with every pointer still
    // null and the reason in `failure`; nothing is thrown.
    TLibPq()
    {
        // RTLD_NOW binds everything at once, so an unresolved function shows up here and not in
        // the middle of a later call. The handle is never closed: the pointers taken from it must
        // stay valid until the process ends.
        void *handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, and its text may be overwritten by a later dl call; hence
            // the fallback to the library's name and the copy into a string.
            const char *why = dlerror();
            failure = why ? why : LibraryName;
            qWarning("%s", failure.c_str());
            return;
        }
// The lookup goes through the handle because this program defines functions of the same names; a
// search of the whole process could find the forwarder, which would then call itself. A name that
// is not found leaves its pointer null.
#define TISKEL_LIBPQ_RESOLVE(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
        TISKEL_LIBPQ_FUNCTIONS(TISKEL_LIBPQ_RESOLVE)
#undef TISKEL_LIBPQ_RESOLVE
    }
};

#undef TISKEL_LIBPQ_FUNCTIONS

// Loaded once, by whichever thread asks first.
const TLibPq &Lib()
{
    // The language makes other threads wait while the first one constructs this. A failed load is
    // kept as well: it is not tried again until the program restarts.
    static const TLibPq lib;
    return lib;
}

// Calls the library's function, or gives what libpq gives for the null object every caller then holds.
template <auto Slot, typename Result, typename... Args> Result Call(Result fallback, Args... args)
{
    // Slot is a pointer to a member, so one template serves every function that returns a value.
    // Result is deduced from the fallback; where that is a bare nullptr, the forwarder has to
    // spell the type out, or Result would be nullptr_t.
    const auto function = Lib().*Slot;
    return function ? function(args...) : fallback;
}

// For functions without a result: with the pointer null, the call does nothing.
template <auto Slot, typename... Args> void CallVoid(Args... args)
{
    if (const auto function = Lib().*Slot) {
        function(args...);
    }
}

}  // namespace

extern "C" {

int PQbackendPID(const PGconn *conn)
{
    return Call<&TLibPq::PQbackendPID>(0, conn);
}

void PQclear(PGresult *res)
{
    CallVoid<&TLibPq::PQclear>(res);
}

// The failed state ends a polling loop; a reading or writing state would send the caller back to
// wait on a socket that does not exist.
PostgresPollingStatusType PQconnectPoll(PGconn *conn)
{
    return Call<&TLibPq::PQconnectPoll>(PGRES_POLLING_FAILED, conn);
}

// TPgLink::Connect tests for this null and throws before it uses the connection.
PGconn *PQconnectStartParams(const char *const *keywords, const char *const *values, int expand_dbname)
{
    return Call<&TLibPq::PQconnectStartParams, PGconn *>(nullptr, keywords, values, expand_dbname);
}

PGconn *PQconnectdb(const char *conninfo)
{
    return Call<&TLibPq::PQconnectdb, PGconn *>(nullptr, conninfo);
}

void PQconninfoFree(PQconninfoOption *connOptions)
{
    CallVoid<&TLibPq::PQconninfoFree>(connOptions);
}

// Does not go through Call, because a null result alone would not say why. `errmsg` may itself be
// null, and then the reason is dropped.
PQconninfoOption *PQconninfoParse(const char *conninfo, char **errmsg)
{
    const TLibPq &lib = Lib();
    if (lib.PQconninfoParse) {
        return lib.PQconninfoParse(conninfo, errmsg);
    }
    // The message is freed with PQfreemem, as libpq's own.
    if (errmsg) {
        *errmsg = strdup(lib.failure.c_str());
    }
    return nullptr;
}

// 0 means failure here, and TPgLink gives the connection up on it.
int PQconsumeInput(PGconn *conn)
{
    return Call<&TLibPq::PQconsumeInput>(0, conn);
}

// A static array, since the result type is a pointer to non-const char that the caller does not
// free and may read after the return.
char *PQerrorMessage(const PGconn *conn)
{
    static char noLibrary[] = "libpq is not loaded\n";
    return Call<&TLibPq::PQerrorMessage, char *>(noLibrary, conn);
}

PGresult *PQexec(PGconn *conn, const char *query)
{
    return Call<&TLibPq::PQexec, PGresult *>(nullptr, conn, query);
}

void PQfinish(PGconn *conn)
{
    CallVoid<&TLibPq::PQfinish>(conn);
}

// Here 0 would mean that everything was sent, so the failure has to be -1.
int PQflush(PGconn *conn)
{
    return Call<&TLibPq::PQflush>(-1, conn);
}

void PQfreemem(void *ptr)
{
    // Memory must go back to the allocator it came from: the library's own to its PQfreemem, the
    // strdup copy made by PQconninfoParse without the library to free.
    const TLibPq &lib = Lib();
    if (lib.PQfreemem) {
        lib.PQfreemem(ptr);
    } else {
        std::free(ptr);
    }
}

// Null also means "no more results", so a loop that reads until null ends at once.
PGresult *PQgetResult(PGconn *conn)
{
    return Call<&TLibPq::PQgetResult, PGresult *>(nullptr, conn);
}

// Every field reads as null, so TPgResult::Value returns before it asks for the bytes.
int PQgetisnull(const PGresult *res, int tup_num, int field_num)
{
    return Call<&TLibPq::PQgetisnull>(1, res, tup_num, field_num);
}

int PQgetlength(const PGresult *res, int tup_num, int field_num)
{
    return Call<&TLibPq::PQgetlength>(0, res, tup_num, field_num);
}

char *PQgetvalue(const PGresult *res, int tup_num, int field_num)
{
    return Call<&TLibPq::PQgetvalue, char *>(nullptr, res, tup_num, field_num);
}

// Not busy: a 1 would keep TPgLink::Exec waiting for input that cannot come.
int PQisBusy(PGconn *conn)
{
    return Call<&TLibPq::PQisBusy>(0, conn);
}

PGnotify *PQnotifies(PGconn *conn)
{
    return Call<&TLibPq::PQnotifies, PGnotify *>(nullptr, conn);
}

// Needs no connection, so it can be the call that loads the library. PgLink.cpp divides the number
// by 10000 to name the message catalog: 150004 gives libpq5-15, and the fallback gives libpq5-0.
int PQlibVersion(void)
{
    return Call<&TLibPq::PQlibVersion>(0);
}

// 0 would mean "not queued yet, try again" on a nonblocking connection; -1 is the error.
int PQputCopyData(PGconn *conn, const char *buffer, int nbytes)
{
    return Call<&TLibPq::PQputCopyData>(-1, conn, buffer, nbytes);
}

int PQputCopyEnd(PGconn *conn, const char *errormsg)
{
    return Call<&TLibPq::PQputCopyEnd>(-1, conn, errormsg);
}

int PQntuples(const PGresult *res)
{
    return Call<&TLibPq::PQntuples>(0, res);
}

const char *PQparameterStatus(const PGconn *conn, const char *paramName)
{
    return Call<&TLibPq::PQparameterStatus, const char *>(nullptr, conn, paramName);
}

char *PQresultErrorField(const PGresult *res, int fieldcode)
{
    return Call<&TLibPq::PQresultErrorField, char *>(nullptr, res, fieldcode);
}

char *PQresultErrorMessage(const PGresult *res)
{
    static char none[] = "";
    return Call<&TLibPq::PQresultErrorMessage, char *>(none, res);
}

// A null result counts as a fatal error, so a null from PQexec is seen as a failure by a caller
// that checks only the status.
ExecStatusType PQresultStatus(const PGresult *res)
{
    return Call<&TLibPq::PQresultStatus>(PGRES_FATAL_ERROR, res);
}

int PQsendQuery(PGconn *conn, const char *query)
{
    return Call<&TLibPq::PQsendQuery>(0, conn, query);
}

// 0 is the failure here, the opposite of PQflush and PQsetnonblocking.
int PQsendQueryParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes,
                      const char *const *paramValues, const int *paramLengths, const int *paramFormats,
                      int resultFormat)
{
    return Call<&TLibPq::PQsendQueryParams>(0, conn, command, nParams, paramTypes, paramValues, paramLengths,
                                            paramFormats, resultFormat);
}

PQnoticeProcessor PQsetNoticeProcessor(PGconn *conn, PQnoticeProcessor proc, void *arg)
{
    return Call<&TLibPq::PQsetNoticeProcessor, PQnoticeProcessor>(nullptr, conn, proc, arg);
}

int PQsetnonblocking(PGconn *conn, int arg)
{
    return Call<&TLibPq::PQsetnonblocking>(-1, conn, arg);
}

// 0 is a valid descriptor, so only a negative number can say that there is no socket.
int PQsocket(const PGconn *conn)
{
    return Call<&TLibPq::PQsocket>(-1, conn);
}

// CONNECTION_OK is 0 in libpq's enum; a zero fallback would pass for a live connection.
ConnStatusType PQstatus(const PGconn *conn)
{
    return Call<&TLibPq::PQstatus>(CONNECTION_BAD, conn);
}

}  // extern "C"
