#include "scan/laser_mount.h"

#include "scan/exact_trig.h"

namespace scanlist {

quaternion quaternion_of_rpy(double roll, double pitch, double yaw) {
    const sin_cos r = correctly_rounded_sincos(roll * 0.5);
    const sin_cos p = correctly_rounded_sincos(pitch * 0.5);
    const sin_cos y = correctly_rounded_sincos(yaw * 0.5);
    quaternion q;
    q.x = r.sin * p.cos * y.cos - r.cos * p.sin * y.sin;
    q.y = r.cos * p.sin * y.cos + r.sin * p.cos * y.sin;
    q.z = r.cos * p.cos * y.sin - r.sin * p.sin * y.cos;
    q.w = r.cos * p.cos * y.cos + r.sin * p.sin * y.sin;
    return q;
}

}  // namespace scanlist
