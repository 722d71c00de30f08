#include "CertGenException.h"
#include "CertGenerator.h"
#include "CertificateAuthority.h"
#include "keyprotection/MachineIdentityFiles.h"
#include "keyprotection/MachineSeed.h"
#include "keyprotection/UniquePass.h"
#include "logging/LogChannels.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {
const QByteArray kSeed = "HGFEDCBAHGFEDCBA";
const QByteArray kMachineId = "fedcba9876543210fedcba9876543210\n";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray tableWith(const QByteArray &uuid)
{
    return SmbiosBuilder().structure(0, "\x01\x02", {"BIOS"}).systemInformation(uuid).bytes();
}

bool opensUnder(const QByteArray &keyPem, const UniquePassSources &identity)
{
    const SecurePass phrase = UniquePass(4, identity).getUniquePassword();
    return !QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, phrase.bytes()).isNull();
}

// Which piece of a second machine's identity differs from the one the key was made for.
struct IdentityCase
{
    const char *name;
    QByteArray seed;
    QByteArray machineId;
    QByteArray uuid;
    bool opens;
};

std::string caseName(const ::testing::TestParamInfo<IdentityCase> &info)
{
    return info.param.name;
}

// One provisioning run for machine identity A, shared by the cases.
class KeyIdentityTest : public ::testing::TestWithParam<IdentityCase>
{
protected:
    static void SetUpTestSuite()
    {
        vyrcommonsLogChannel().initializeWithSinks(6, 0, QString(), {});
        s_pDir = std::make_unique<QTemporaryDir>();
        s_pIdentity = std::make_unique<MachineIdentityFiles>(kSeed, kMachineId,
                                                             tableWith(MachineIdentityFiles::uuidA()));
        CertGenOptions options;
        options.appDir = s_pDir->filePath(QStringLiteral("app"));
        options.caDir = s_pDir->filePath(QStringLiteral("ca"));
        options.identity = s_pIdentity->sources();
        CertGenerator(options).run();
        s_oKeyPem = readAll(CertGenerator::targets(options.appDir).key);
    }
    static void TearDownTestSuite()
    {
        s_pIdentity.reset();
        s_pDir.reset();
        vyrcommonsLogChannel().reset();
    }

    static inline std::unique_ptr<QTemporaryDir> s_pDir;
    static inline std::unique_ptr<MachineIdentityFiles> s_pIdentity;
    static inline QByteArray s_oKeyPem;
};

INSTANTIATE_TEST_SUITE_P(
    Machines, KeyIdentityTest,
    ::testing::Values(
        IdentityCase{"SameIdentityOtherFiles", kSeed, kMachineId, MachineIdentityFiles::uuidA(), true},
        IdentityCase{"SeedDiffers", "HGFEDCBAHGFEDCBB", kMachineId, MachineIdentityFiles::uuidA(), false},
        IdentityCase{"MachineIdDiffers", kSeed, "fedcba9876543210fedcba9876543211\n",
                     MachineIdentityFiles::uuidA(), false},
        IdentityCase{"MotherboardDiffers", kSeed, kMachineId, QByteArray(16, '\x5a'), false}),
    caseName);
} // namespace

TEST_P(KeyIdentityTest, ServerKey_OtherMachine_OpensOnlyWithTheSameIdentity)
{
    ASSERT_TRUE(s_oKeyPem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    ASSERT_TRUE(opensUnder(s_oKeyPem, s_pIdentity->sources()));
    const MachineIdentityFiles other(GetParam().seed, GetParam().machineId, tableWith(GetParam().uuid));
    EXPECT_EQ(opensUnder(s_oKeyPem, other.sources()), GetParam().opens);
}

struct SeedCase
{
    const char *name;
    bool seedPresent;
    bool privileged;
    CertGenerator::SeedState state;
};

class EnsureSeedTest : public ::testing::TestWithParam<SeedCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Seeds, EnsureSeedTest,
    ::testing::Values(SeedCase{"PresentRoot", true, true, CertGenerator::SeedState::Present},
                      SeedCase{"PresentUser", true, false, CertGenerator::SeedState::Present},
                      SeedCase{"MissingRoot", false, true, CertGenerator::SeedState::Created},
                      SeedCase{"MissingUser", false, false, CertGenerator::SeedState::MissingUnprivileged}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(EnsureSeedTest, EnsureSeed_Situation_CreatesOnlyWhenMissingAndPrivileged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/seed"));
    if (GetParam().seedPresent)
        writeFile(path, kSeed);
    EXPECT_EQ(CertGenerator::ensureSeed(path, GetParam().privileged), GetParam().state);
    const QByteArray after = MachineSeed::read(path);
    EXPECT_EQ(after.isEmpty(), GetParam().state == CertGenerator::SeedState::MissingUnprivileged);
    if (GetParam().seedPresent) {
        EXPECT_EQ(after, kSeed);
    }
}

TEST(CertGeneratorTest, EnsureSeed_PrivilegedButUnwritable_Throws)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    EXPECT_THROW(CertGenerator::ensureSeed(dir.filePath(QStringLiteral("file/seed")), true),
                 CertGenException);
}

struct TargetsCase
{
    const char *name;
    std::optional<QByteArray> ini;
    QString certificate;
    QString key;
};

class TargetsTest : public ::testing::TestWithParam<TargetsCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Settings, TargetsTest,
    ::testing::Values(TargetsCase{"NoIni", std::nullopt, "certs/VYR-cert-server.pem",
                                  "certs/VYR-key-server.pem"},
                      TargetsCase{"IniWithoutSection", QByteArray("[listener]\nport=8630\n"),
                                  "certs/VYR-cert-server.pem", "certs/VYR-key-server.pem"},
                      TargetsCase{"RelativePaths",
                                  QByteArray("[sslCertificate]\ncertFile=./tls/c.pem\nkeyFile=tls/k.pem\n"),
                                  "tls/c.pem", "tls/k.pem"},
                      // The server puts its directory in front of whatever is configured.
                      TargetsCase{"AbsolutePathsStayUnderAppDir",
                                  QByteArray("[sslCertificate]\ncertFile=/etc/c.pem\nkeyFile=/etc/k.pem\n"),
                                  "etc/c.pem", "etc/k.pem"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(TargetsTest, Targets_Ini_PathsWhereTheServerLooks)
{
    QTemporaryDir appDir;
    if (GetParam().ini)
        writeFile(appDir.filePath(QStringLiteral("VeltraneCryptoProvider.ini")), *GetParam().ini);
    const CertGenerator::Targets targets = CertGenerator::targets(appDir.path());
    EXPECT_EQ(targets.certificate, appDir.filePath(GetParam().certificate));
    EXPECT_EQ(targets.key, appDir.filePath(GetParam().key));
    EXPECT_EQ(targets.authorityCopy, appDir.filePath(QStringLiteral("certs/VYR-ca.pem")));
}

TEST(CertGeneratorTest, Run_OneTargetExistsWithoutForce_RefusedBeforeTouchingAnything)
{
    QTemporaryDir dir;
    const MachineIdentityFiles identity({}, kMachineId, tableWith(MachineIdentityFiles::uuidA()));
    CertGenOptions options;
    options.appDir = dir.filePath(QStringLiteral("app"));
    options.caDir = dir.filePath(QStringLiteral("ca"));
    options.identity = identity.sources();
    options.privileged = true;
    const QString key = CertGenerator::targets(options.appDir).key;
    writeFile(key, "old key");
    const CertGenerator::Result result = CertGenerator(options).run();
    EXPECT_EQ(result.outcome, CertGenerator::Outcome::Refused);
    EXPECT_EQ(result.existing, QStringList{key});
    EXPECT_EQ(readAll(key), QByteArray("old key"));
    EXPECT_FALSE(QFileInfo::exists(options.caDir));
    EXPECT_TRUE(MachineSeed::read(identity.sources().seedPath).isEmpty());
}

TEST(CertificateAuthorityTest, LoadOrCreate_BrokenAuthority_RefusedNotReplaced)
{
    QTemporaryDir first;
    QTemporaryDir second;
    CertificateAuthority::loadOrCreate(first.path());
    CertificateAuthority::loadOrCreate(second.path());
    const QString firstKey = first.filePath(QLatin1String(CertificateAuthority::kKeyFileName));
    const QString secondKey = second.filePath(QLatin1String(CertificateAuthority::kKeyFileName));
    const QByteArray keyOfSecond = readAll(secondKey);
    ASSERT_TRUE(QFile::remove(firstKey));
    EXPECT_THROW(CertificateAuthority::loadOrCreate(first.path()), CertGenException) << "half an authority";
    writeFile(firstKey, keyOfSecond);
    EXPECT_THROW(CertificateAuthority::loadOrCreate(first.path()), CertGenException)
        << "key of another authority";
    EXPECT_FALSE(CertificateAuthority::loadOrCreate(second.path()).wasCreated());
}
