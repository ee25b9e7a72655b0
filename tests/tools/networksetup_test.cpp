// The stand-in networksetup as people and scripts meet it.
#include <testutils/core_sandbox.h>
#include <testutils/testutils.h>

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testutils::ProcessResult;

namespace {

// Each test gets its own fixture object from gtest, so each test starts with a fresh sandbox.
class NetworkSetupToolTest : public ::testing::Test {
 protected:
  // Runs the networksetup executable in the sandbox's tools directory and returns its exit code
  // and both output streams without judging them, so the failure tests call it directly.
  ProcessResult run(const QStringList &arguments) {
    return testutils::runProcess(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"), arguments);
  }
  // For calls that must succeed, a non-zero exit is recorded as a failure with the tool's standard
  // error attached. The standard output is still returned so the test can go on comparing it.
  QByteArray out(const QStringList &arguments) {
    const ProcessResult r = run(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
  }

  // Tests configure it with setServices and setEmptyListing before running the tool, and read the
  // recorded calls back through invocations().
  testutils::CoreSandbox sandbox;
};

TEST_F(NetworkSetupToolTest, HelpNamesTheCommandsAndTheEnvironment) {
  // The double-dash and single-dash spellings must both print help naming the usage line, several
  // commands and the four environment variables.
  for (const QString &flag : {QStringLiteral("--help"), QStringLiteral("-help")}) {
    const QByteArray text = out({flag});
    for (const char *word : {"Usage: networksetup", "-listallnetworkservices", "-getsecurewebproxy",
                             "-setproxybypassdomains", "-setsocksfirewallproxystate", "NETWORKSETUP_SERVICES",
                             "NETWORKSETUP_STATE", "NETWORKSETUP_LOG", "NETWORKSETUP_EMPTY_LISTING"}) {
      EXPECT_TRUE(text.contains(word)) << word;
    }
  }
}

// Each case checks the exit status and a piece of standard error. Status 1 covers usage mistakes
// such as no command, an unknown command or missing arguments. Status 4 covers arguments that are
// rejected: an unknown service, a port that is not a number or is above 65535 (70000), or a state
// word such as maybe. A configured service's leading asterisk is not part of its name, so
// "*Bluetooth PAN" is unknown.
TEST_F(NetworkSetupToolTest, WrongUseExitsNonZeroWithAMessage) {
  sandbox.setServices({QStringLiteral("Wi-Fi"), QStringLiteral("*Bluetooth PAN")});
  const struct {
    QStringList arguments;
    int status;
    const char *message;
  } cases[] = {
      {{}, 1, "Usage"},
      {{"-frobnicate"}, 1, "-frobnicate is not a valid command"},
      {{"-getsecurewebproxy"}, 1, "Usage: networksetup -getsecurewebproxy"},
      {{"-getsecurewebproxy", "Ethernet"}, 4, "Ethernet is not a recognized network service."},
      {{"-getsecurewebproxy", "*Bluetooth PAN"}, 4, "*Bluetooth PAN is not a recognized network service."},
      {{"-setwebproxy", "Wi-Fi", "127.0.0.1"}, 1, "Usage: networksetup -setwebproxy"},
      {{"-setwebproxy", "Wi-Fi", "127.0.0.1", "port"}, 4, "The parameters were not valid."},
      {{"-setwebproxy", "Wi-Fi", "127.0.0.1", "70000"}, 4, "The parameters were not valid."},
      {{"-setwebproxystate", "Wi-Fi", "maybe"}, 4, "The parameters were not valid."},
      {{"-setproxybypassdomains", "Wi-Fi"}, 1, "Usage: networksetup -setproxybypassdomains"},
  };
  for (const auto &c : cases) {
    // Labels any failure in this iteration with the joined arguments.
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
  }
}

// The header line comes first, then the configured names exactly as given, asterisk and shell
// characters included. An empty service list still prints the header; only the empty-listing
// switch makes the output fully empty.
TEST_F(NetworkSetupToolTest, ListingHasAHeaderThenTheServicesAsConfigured) {
  const QByteArray header = "An asterisk (*) denotes that a network service is disabled.\n";
  sandbox.setServices({QStringLiteral("Wi-Fi"), QStringLiteral("*Bluetooth PAN"), QStringLiteral("it's $(x)")});
  EXPECT_EQ(out({"-listallnetworkservices"}), header + "Wi-Fi\n*Bluetooth PAN\nit's $(x)\n");
  sandbox.setServices({});
  EXPECT_EQ(out({"-listallnetworkservices"}), header);
  sandbox.setEmptyListing(true);
  EXPECT_EQ(out({"-listallnetworkservices"}), QByteArray());
}

// Values are kept per service and per proxy kind. Setting Wi-Fi's secure web proxy leaves Wi-Fi's
// web proxy and the other service's secure proxy at the off defaults.
TEST_F(NetworkSetupToolTest, SettingsPersistPerServiceAndKind) {
  sandbox.setServices({QStringLiteral("Wi-Fi"), QStringLiteral("*Bluetooth PAN")});
  const QByteArray off = "Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n";
  EXPECT_EQ(out({"-getsecurewebproxy", "Wi-Fi"}), off);

  out({"-setsecurewebproxy", "Wi-Fi", "127.0.0.1", "11086"});  // also turns it on
  EXPECT_EQ(out({"-getsecurewebproxy", "Wi-Fi"}),
            "Enabled: Yes\nServer: 127.0.0.1\nPort: 11086\nAuthenticated Proxy Enabled: 0\n");
  EXPECT_EQ(out({"-getwebproxy", "Wi-Fi"}), off);
  EXPECT_EQ(out({"-getsecurewebproxy", "Bluetooth PAN"}), off);

  // Switching the state off keeps the stored server and port.
  out({"-setsecurewebproxystate", "Wi-Fi", "off"});
  EXPECT_EQ(out({"-getsecurewebproxy", "Wi-Fi"}),
            "Enabled: No\nServer: 127.0.0.1\nPort: 11086\nAuthenticated Proxy Enabled: 0\n");

  // The disabled service is named without its asterisk. With a user and password the output
  // reports authentication as 1, and the password itself is not printed.
  out({"-setsocksfirewallproxy", "Bluetooth PAN", "127.0.0.1", "11080", "on", "user", "secret"});
  EXPECT_EQ(out({"-getsocksfirewallproxy", "Bluetooth PAN"}),
            "Enabled: Yes\nServer: 127.0.0.1\nPort: 11080\nAuthenticated Proxy Enabled: 1\n");

  EXPECT_EQ(out({"-getproxybypassdomains", "Wi-Fi"}), "There aren't any bypass domains set on Wi-Fi.\n");
  // Domains print one per line in the given order. The single argument Empty clears them and
  // brings back the sentence for no domains.
  out({"-setproxybypassdomains", "Wi-Fi", "*.local", "10.0.0.0/8"});
  EXPECT_EQ(out({"-getproxybypassdomains", "Wi-Fi"}), "*.local\n10.0.0.0/8\n");
  out({"-setproxybypassdomains", "Wi-Fi", "Empty"});
  EXPECT_EQ(out({"-getproxybypassdomains", "Wi-Fi"}), "There aren't any bypass domains set on Wi-Fi.\n");
}

// Every call is recorded with its exact arguments, including a failing one that holds quotes, a
// newline, a command substitution, non-Latin text and an empty string, and the help call.
TEST_F(NetworkSetupToolTest, EveryInvocationIsRecordedExactlyFailuresIncluded) {
  const QStringList tricky{QStringLiteral("-setwebproxy"), QStringLiteral("it's \"x\"\n$(y)"), QStringLiteral("中文"),
                           QString()};
  run({"-listallnetworkservices"});
  run(tricky);
  run({"--help"});
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{{"-listallnetworkservices"}, tricky, {"--help"}}));
}

// Sixteen processes start at once, each setting a different service. The record must hold sixteen
// entries and every service must read back as enabled, so concurrent writes lose neither records
// nor settings.
TEST_F(NetworkSetupToolTest, ConcurrentInvocationsLoseNothing) {
  QStringList services;
  for (int i = 0; i < 16; ++i) services << QStringLiteral("Service %1").arg(i);
  sandbox.setServices(services);
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const QString &service : services) {
    auto p = std::make_unique<QProcess>();
    p->start(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"),
             {QStringLiteral("-setsecurewebproxy"), service, QStringLiteral("127.0.0.1"), QStringLiteral("11086")});
    processes.push_back(std::move(p));
  }
  for (auto &p : processes) {
    // The 30 second limit ends the test if any process hangs.
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 0);
  }
  EXPECT_EQ(sandbox.invocations().size(), services.size());
  for (const QString &service : services) {
    EXPECT_TRUE(out({"-getsecurewebproxy", service}).startsWith("Enabled: Yes\n")) << service.toStdString();
  }
}

}  // namespace
