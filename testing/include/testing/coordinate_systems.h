// Coordinate-system texts the tests give layers and references: WGS 84 and
// UTM zone 33 north on it, in the form clients send them.
#pragma once

#include <string>

namespace vak::testing {

inline const std::string kWgs84Text =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
inline const std::string kUtm33Text =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\"," + kWgs84Text +
    ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",15.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";

}  // namespace vak::testing
