// The filter configuration shipped in conf/.
#include "hub_fixture.h"

namespace hubtest {
namespace {

using ShippedConfTest = HubTest;

TEST_F(ShippedConfTest, NamesTheAdaptersInPriorityOrder) {
  ASSERT_EQ(NopaInitialize(ORVOQEL_SHIPPED_CONF_DIR "/nopa.conf"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"rtf", "tikaserver", "ifilter", "libreoffice", "javafilter"}));
  // Only adapters whose library is built are enabled.
  for (const char* id : {"rtf", "tikaserver", "libreoffice", "ifilter"})
    EXPECT_EQ(Info(id, AdapterInfoEnabled), 1u) << id;
  for (const char* id : {"javafilter"}) EXPECT_EQ(Info(id, AdapterInfoEnabled), 0u) << id;
}

}  // namespace
}  // namespace hubtest
