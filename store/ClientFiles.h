#pragma once

// Where PostgreSQL's client library looks for this user's own files, as the messages that send a user there name
// them: the password file, the service file and the folder of certificates and keys.
#ifdef _WIN32
#define TISKEL_PASSWORD_FILE "%APPDATA%\\postgresql\\pgpass.conf"
#define TISKEL_SERVICE_FILE "%APPDATA%\\postgresql\\.pg_service.conf"
#define TISKEL_CERTIFICATE_FOLDER "%APPDATA%\\postgresql\\"
#else
#define TISKEL_PASSWORD_FILE "~/.pgpass"
#define TISKEL_SERVICE_FILE "~/.pg_service.conf"
#define TISKEL_CERTIFICATE_FOLDER "~/.postgresql/"
#endif
