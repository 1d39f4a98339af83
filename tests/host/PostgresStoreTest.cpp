// The PostgreSQL store's own matters that need no server.
#include <host/LogStore.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A connection string libpq refuses, or a server it cannot reach: the reason is given, the password never,
// in neither the form it was written in nor the one it stands for.
TEST(PostgresStore, AConnectionThatFailsNamesItsReasonButNeverThePassword) {
    const struct {
        const char* target;
        std::vector<const char*> passwords;
        const char* reason;
    } cases[] = {
        {"postgresql://lumaro:s3cret@[::1/lumaro", {"s3cret"}, "IPv6"},
        {"postgres://lumaro:s3cret%zz@127.0.0.1:1/lumaro", {"s3cret"}, "percent-encoded"},
        {"postgresql://lumaro:s3%00cret@127.0.0.1:1/lumaro", {"s3%00cret", "cret"}, "%00"},
        {"postgresql://lumaro:p%40ss%5B@[::1/lumaro", {"p%40ss%5B", "p@ss["}, "IPv6"},
        {"postgresql://lumaro@[::1/lumaro?sslmode=disable&password=s3cret", {"s3cret"}, "IPv6"},
        {"postgresql://lumaro@[::1/lumaro?%70assword=s3cret", {"s3cret"}, "IPv6"},
        {"postgresql://lumaro:s3cret@127.0.0.1:1/lumaro?connect_timeout=5", {"s3cret"}, "127.0.0.1"},
        {"postgresql://lumaro:s3@cr@et@[::1/lumaro", {"s3@cr@et", "cr", "et"}, "port"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(OpenLogStore(c.target, STORE_SYNC_FULL, error), nullptr) << c.target;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.target << ": " << error;
        for (const char* password : c.passwords)
            EXPECT_EQ(error.find(password), std::string::npos) << c.target << ": " << error;
    }
}

}  // namespace
