// The filter configuration shipped in conf/.
#include "hub_fixture.h"

namespace hubtest {
namespace {

using ShippedConfTest = HubTest;

TEST_F(ShippedConfTest, NamesTheAdaptersInPriorityOrder) {
  ASSERT_EQ(NopaInitialize(ORVOQEL_SHIPPED_CONF_DIR "/nopa.conf"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"rtf", "tikaserver", "ifilter", "libreoffice", "javafilter"}));
  for (const char* id : {"rtf", "tikaserver", "ifilter", "libreoffice"}) EXPECT_EQ(Info(id, AdapterInfoEnabled), 1u);
  EXPECT_EQ(Info("javafilter", AdapterInfoEnabled), 0u);
}

}  // namespace
}  // namespace hubtest
