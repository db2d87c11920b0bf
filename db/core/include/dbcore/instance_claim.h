// Whether a listener's DBA session still holds the instance claim that
// DB_instance_claim (dbcore/connection.h) took.
#pragma once

struct db_connection;

// 0 when this connection's session holds the claim; -49 when the session is
// a new one without it; -51 when the session is gone (the cluster restarted,
// the backend was ended) or the statement fails. A restart of the cluster
// ends the session and its claim with it, and nothing takes it again.
int DB_instance_claim_held(db_connection* connection);
