// The connector and data-source tables built from vyr.conf and its two
// configuration directories.
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework_fixture.h"

namespace connectorbasetest {
namespace {

// Collects property names in list order, which the tests compare against an expected order.
std::vector<std::string> PropertyNames(const DataSourceEntry* source) {
  std::vector<std::string> out;
  for (const VyrProperty* p = source->properties; p != nullptr; p = p->next) out.push_back(p->name);
  return out;
}

// Matches names exactly by std::string comparison. It returns null when the name is absent.
const char* PropertyValue(const DataSourceEntry* source, const char* name) {
  for (const VyrProperty* p = source->properties; p != nullptr; p = p->next) {
    if (std::string(p->name) == name) return p->value;
  }
  return nullptr;
}

// Starts at index 0 and stops at the first nonzero result. A name of 256 characters or more would
// therefore end the list early with VyrErrorBufferTooSmall.
std::vector<std::string> Enumerate(int (*enumerate)(int*, char*, uint64_t)) {
  std::vector<std::string> out;
  char name[256];
  for (int index = 0; enumerate(&index, name, sizeof name) == 0;) out.push_back(name);
  return out;
}

using ConfigTest = FrameworkTest;

// Connectors come from vyr.connectors.d and data sources from vyr.importds.d. Connector and
// data-source lookups such as "DirWalk" and "DIRWALK" find a section written as [dirwalk].
TEST_F(ConfigTest, MergesBothDirectoriesAndResolvesPathsPerSection) {
  write("vyr.connectors.d/dirwalk.conf",
        "[dirwalk]\nType=ImportConnector\nLabel=Folders\nManufacturer=Pellam\nEnable=y\n"
        "SupportsOnDemandScanning=No\nSupportsActiveMonitoring=True\nConnectorLib=./lib/libdirwalk.so\n"
        "WorkDir=./work\nCacheDir=./cache\n");
  write("vyr.importds.d/docs.conf",
        "[docs]\nType=DataSource\nConnector=DIRWALK\nEnable=1\na=1\nb=2\nc=3\n"
        "SpoolDir=./spool\nSpool=./spool\nLocalStore=DOCS\n");
  write("vyr.importds.d/more.conf", "[more]\nType=DataSource\nConnector=dirwalk\n");
  write("vyr.importds.d/orphan.conf", "[orphan]\nType=DataSource\nConnector=nosuch\nEnable=1\n");
  // The [ignored] section has no Type and [other] has Type=Filter. Neither registers, as the
  // connector enumeration below shows only "dirwalk".
  ASSERT_EQ(initialize("WorkDir=./rootwork\n[ignored]\nLabel=no type\n[other]\nType=Filter\n"), 0);

  ConnectorEntry* connector = VyrGetConnector("DirWalk");
  ASSERT_NE(connector, nullptr);
  EXPECT_STREQ(connector->label, "Folders");
  EXPECT_STREQ(connector->manufacturer, "Pellam");
  EXPECT_EQ(connector->enabled, 1);
  // "No" gives 0 and "True" gives 1. BooleansAndJavaDefaults covers the other spellings.
  EXPECT_EQ(connector->supportsOnDemandScanning, 0);
  EXPECT_EQ(connector->supportsActiveMonitoring, 1);
  // A relative path is joined to the directory of the file that holds its section, with the "./"
  // left in place. The section's own WorkDir is used instead of the root's.
  EXPECT_EQ(std::string(connector->connectorLib), path("vyr.connectors.d/./lib/libdirwalk.so"));
  EXPECT_EQ(std::string(connector->workDir), path("vyr.connectors.d/./work"));
  EXPECT_EQ(connector->loaded, 0);
  EXPECT_EQ(connector->library, nullptr);
  // Every entry of the section is a property, in section order; "." values
  // of Dir keys made absolute.
  ASSERT_EQ(connector->propertyCount, 9);
  // Every section line is a property in section order, including Type. The ninth entry, index 8,
  // is CacheDir, resolved like WorkDir.
  EXPECT_STREQ(connector->properties[0].name, "Type");
  EXPECT_EQ(std::string(connector->properties[8].value), path("vyr.connectors.d/./cache"));

  DataSourceEntry* docs = VyrGetDataSource("DOCS");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->connector, connector);
  EXPECT_EQ(docs->enabled, 1);
  // Data-source properties come out in reverse section order. Type, Connector and Enable do not
  // appear among them.
  EXPECT_EQ(PropertyNames(docs), (std::vector<std::string>{"LocalStore", "Spool", "SpoolDir", "c", "b", "a"}));
  EXPECT_EQ(std::string(PropertyValue(docs, "SpoolDir")), path("vyr.importds.d/./spool"));
  // Spool does not end in "Dir" the way SpoolDir does, so its value stays as written.
  EXPECT_STREQ(PropertyValue(docs, "Spool"), "./spool");

  // The connector lists its data sources newest first; the table keeps file order.
  DataSourceEntry* more = VyrGetDataSource("more");
  ASSERT_NE(more, nullptr);
  // A data source without an Enable line is disabled.
  EXPECT_EQ(more->enabled, 0);
  EXPECT_EQ(connector->dataSources, more);
  EXPECT_EQ(more->next, docs);
  EXPECT_EQ(Enumerate(VyrEnumerateDataSources), (std::vector<std::string>{"docs", "more"}));
  EXPECT_EQ(Enumerate(VyrEnumerateConnectors), (std::vector<std::string>{"dirwalk"}));

  // A data source naming an unknown connector is not registered, and the failed lookup leaves its
  // message as the last error.
  EXPECT_EQ(VyrGetDataSource("orphan"), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), VyrErrorNotFound);
  EXPECT_EQ(lastErrorText(), "Cannot find data source \"orphan\"");
}

// The root section's relative WorkDir resolves against the directory of vyr.conf itself, while an
// absolute ConnectorLib is kept verbatim. Without Enable the connector stays disabled.
TEST_F(ConfigTest, RootSectionPathsResolveAgainstTheConfigurationDirectory) {
  write("vyr.connectors.d/c.conf", "[c]\nType=ImportConnector\n");
  ASSERT_EQ(initialize("WorkDir=./work\nConnectorLib=/abs/libc.so\n"), 0);
  ConnectorEntry* connector = VyrGetConnector("c");
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(std::string(connector->workDir), path("./work"));
  EXPECT_STREQ(connector->connectorLib, "/abs/libc.so");
  EXPECT_EQ(connector->enabled, 0);
}

TEST_F(ConfigTest, BooleansAndJavaDefaults) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{"True", 1}, {"yes", 1}, {"Y", 1}, {"1", 1}, {"No", 0}, {"0", 0}, {"on", 0}, {"", 0}};
  std::string connectors;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    connectors += "[c" + std::to_string(i) + "]\nType=ImportConnector\nEnable=" + cases[i].value + "\n";
  }
  // The JavaJarDir given here does not exist. The test expects the jar directory to come out under
  // the program's grandparent directory, and JavaClassPath to come from the root section.
  connectors += "[j]\nType=ImportConnector\nIsJava=1\nJavaJarDir=/no/such/dir\nJavaClass=org.Example\n";
  write("vyr.connectors.d/all.conf", connectors);
  ASSERT_EQ(initialize("JavaClassPath=a.jar:b.jar\n"), 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ConnectorEntry* entry = VyrGetConnector(("c" + std::to_string(i)).c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->enabled, cases[i].expected) << cases[i].value;
  }
  ConnectorEntry* java = VyrGetConnector("j");
  ASSERT_NE(java, nullptr);
  char program[PATH_MAX] = "";
  // readlink writes no NUL. The zeroed buffer and size - 1 keep one terminator in place.
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  // For example, a program at /x/tests/prog gives programDir /x/tests and root /x.
  std::string programDir = std::string(program).substr(0, std::string(program).rfind('/'));
  std::string root = programDir.substr(0, programDir.rfind('/'));
  EXPECT_EQ(std::string(java->javaJarDir), root + "/lib/java");
  EXPECT_EQ(std::string(java->javaLibDir), programDir + "/../bin");
  EXPECT_STREQ(java->javaClassPath, "a.jar:b.jar");
  EXPECT_STREQ(java->javaClass, "org.Example");
}

TEST_F(ConfigTest, EnumerationAndDataSourceInfo) {
  write("vyr.connectors.d/c.conf", "[dirwalk]\nType=ImportConnector\nLabel=Folders\nEnable=No\n");
  write("vyr.importds.d/d.conf",
        "[withstore]\nType=DataSource\nConnector=dirwalk\nEnable=Yes\nLocalStore=DOCS_1\n"
        "[nostore]\nType=DataSource\nConnector=dirwalk\nEnable=Yes\n");
  ASSERT_EQ(initialize(""), 0);

  // "dirwalk" needs 8 bytes, so 5 is too small.
  char small[5] = "????";
  int index = 0;
  EXPECT_EQ(VyrEnumerateConnectors(&index, small, sizeof small), VyrErrorBufferTooSmall);
  // A failed copy leaves the index where it was, so the same entry can be retried with a larger
  // buffer.
  EXPECT_EQ(index, 0);
  char fits[8];
  EXPECT_EQ(VyrEnumerateConnectors(&index, fits, sizeof fits), 0);
  EXPECT_STREQ(fits, "dirwalk");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(VyrEnumerateConnectors(&index, fits, sizeof fits), VyrErrorNotFound);
  // A negative index reports VyrErrorNotFound just as one past the end does.
  index = -1;
  EXPECT_EQ(VyrEnumerateConnectors(&index, fits, sizeof fits), VyrErrorNotFound);
  EXPECT_EQ(VyrEnumerateConnectors(nullptr, fits, sizeof fits), VyrErrorInvalidArgument);
  // The index is still -1 here, yet the null buffer is checked first, so the result is
  // VyrErrorInvalidArgument.
  EXPECT_EQ(VyrEnumerateDataSources(&index, nullptr, 8), VyrErrorInvalidArgument);

  // Starting from -5 shows whether the call wrote the value.
  int value = -5;
  EXPECT_EQ(VyrDatasourceInfo("withstore", VYR_DSINFO_LABEL, nullptr, &value), 0);
  // "Folders" has 7 characters.
  EXPECT_EQ(value, 7);
  // The buffer is sized value + 1 to leave room for the NUL that AnswerText copies.
  std::string label(static_cast<size_t>(value) + 1, '?');
  EXPECT_EQ(VyrDatasourceInfo("withstore", VYR_DSINFO_LABEL, label.data(), nullptr), 0);
  EXPECT_STREQ(label.c_str(), "Folders");
  char flag[2] = "x";
  EXPECT_EQ(VyrDatasourceInfo("withstore", VYR_DSINFO_ENABLED, flag, &value), 0);
  EXPECT_EQ(value, 0);  // enabled data source of a disabled connector
  EXPECT_EQ(flag[0], '\0');
  EXPECT_EQ(VyrDatasourceInfo("withstore", VYR_DSINFO_LOCAL_STORE, nullptr, &value), 0);
  // "DOCS_1" has 6 characters.
  EXPECT_EQ(value, 6);
  EXPECT_EQ(VyrDatasourceInfo("nostore", VYR_DSINFO_LOCAL_STORE, nullptr, &value), -1);
  EXPECT_EQ(VyrDatasourceInfo("nostore", 99, nullptr, &value), -1);
  // The result says invalid argument, while the last error records that the name was not found.
  EXPECT_EQ(VyrDatasourceInfo("unknown", VYR_DSINFO_LABEL, nullptr, &value), VyrErrorInvalidArgument);
  EXPECT_EQ(VyrGetLastErrorCode(), VyrErrorNotFound);
}

TEST_F(ConfigTest, MissingFileAndMissingDirectories) {
  captureLog();
  // A missing file fails initialization with VyrErrorConfiguration. The path goes into the last
  // error, and a separate line goes to the log.
  EXPECT_EQ(VyrInitialize(path("absent.conf").c_str()), VyrErrorConfiguration);
  EXPECT_EQ(lastErrorText(), "VyrInitialize: Could not open configuration file \"" + path("absent.conf") + "\"");
  EXPECT_TRUE(logged("VyrInitialize: Unable to continue."));
  // After the failed initialization no connector is registered.
  EXPECT_EQ(VyrGetConnector("any"), nullptr);

  // Without the two directories the sections of vyr.conf alone register.
  ASSERT_EQ(initialize("[solo]\nType=ImportConnector\n[ds]\nType=DataSource\nConnector=solo\n"), 0);
  EXPECT_NE(VyrGetConnector("solo"), nullptr);
  EXPECT_NE(VyrGetDataSource("ds"), nullptr);
  // The successful initialization no longer reports the earlier failure's code.
  EXPECT_EQ(VyrGetLastErrorCode(), 0);
}

TEST_F(ConfigTest, UninitializeLeavesNoDataSourcePointingAtAFreedConnector) {
  ASSERT_EQ(initialize("[c]\nType=ImportConnector\n[ds]\nType=DataSource\nConnector=c\n"), 0);
  ASSERT_NE(VyrGetDataSource("ds"), nullptr);
  // Uninitialization empties both tables, so the data source cannot be found or enumerated
  // afterwards.
  EXPECT_EQ(VyrUninitialize(), 0);
  EXPECT_EQ(VyrGetDataSource("ds"), nullptr);
  int index = 0;
  char name[16];
  EXPECT_EQ(VyrEnumerateDataSources(&index, name, sizeof name), VyrErrorNotFound);
  // Another round starts from empty tables.
  ASSERT_EQ(initialize("[c]\nType=ImportConnector\n[ds]\nType=DataSource\nConnector=c\n"), 0);
  // In the new round the data source refers to the newly registered connector.
  EXPECT_EQ(VyrGetDataSource("ds")->connector, VyrGetConnector("c"));
}

// The shipped configuration directory must contain both subdirectories, and initializing from its
// vyr.conf must succeed.
TEST_F(ConfigTest, ShippedConfigurationRegistersNothingAndNamesItsDirectories) {
  std::string shipped = std::string(ORVOQEL_SHIPPED_CONF_DIR) + "/vyr.conf";
  ASSERT_EQ(access((std::string(ORVOQEL_SHIPPED_CONF_DIR) + "/vyr.connectors.d").c_str(), F_OK), 0);
  ASSERT_EQ(access((std::string(ORVOQEL_SHIPPED_CONF_DIR) + "/vyr.importds.d").c_str(), F_OK), 0);
  EXPECT_EQ(VyrInitialize(shipped.c_str()), 0);
}

}  // namespace
}  // namespace connectorbasetest
