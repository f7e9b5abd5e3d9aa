/*
 * Pins the exact text of fixed-point formatting at rounding and sign edges.
 */
#include <gtest/gtest.h>
#include "listing/number_format.h"
#include <string>
using namespace scanlist;
static std::string f3(double v){char b[400];return std::string(b,format_fixed3(v,b));}
static std::string f2(double v){char b[400];return std::string(b,format_fixed(v,2,b));}
TEST(Smoke, Basic){
  // Exact in binary, so a true tie: it rounds up.
  EXPECT_EQ(f3(0.0625),"0.063");
  EXPECT_EQ(f3(0.0115),"0.012");
  EXPECT_EQ(f3(-0.0),"0.000");
  // Unlike negative zero, a negative value rounded to zero keeps its sign.
  EXPECT_EQ(f3(-0.0004),"-0.000");
  EXPECT_EQ(f2(0.125),"0.13");
  EXPECT_EQ(f2(0.5),"0.50");
  EXPECT_EQ(f3(1e20),"100000000000000000000.000");
  EXPECT_EQ(f3(0.9995),"1.000");
}
