// The address check applied to the answers of the address echo services.
#include "core/common/validate_ip.h"

#include <gtest/gtest.h>

TEST(ValidateIp, AcceptsFourDecimalPartsUpTo255)
{
    // Leading zeros are accepted, so a part may be padded to three digits.
    for (const char* text : {"10.0.0.1", "010.000.000.001", "0.0.0.0", "255.255.255.255", "127.0.0.1"})
        EXPECT_TRUE(tw::common::validate_ip(text)) << text;
}

TEST(ValidateIp, RefusesEverythingElse)
{
    // The twenty-digit part would overflow a 64-bit integer, and the last text uses Arabic-Indic
    // digits: only ASCII digits count. Blanks and line breaks are not trimmed away.
    for (const char* text : {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "+1.2.3.4",
                             "1.-2.3.4", " 1.2.3.4", "1.2.3.4 ", "1.2. 3.4", "1.2.3.4\n", ".1.2.3", "1.2.3.",
                             "1.2.3.0x1", "1.2.3.99999999999999999999", "١.٢.٣.٤"})
        EXPECT_FALSE(tw::common::validate_ip(text)) << '"' << text << '"';
}
