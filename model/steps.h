// The steps of the transient and DC evaluate, in the order EvaluateLargeSignal
// calls them. Each works on the instance record and, where it stamps, on the
// locked blocks through the Stamp.
#pragma once

#include "model/junction.h"
#include "params/instance.h"
#include "plugin/handlers.h"
#include "plugin/stamp.h"

namespace bjt {

// Thermal mode from TYPE_THERM: therm_on, therm_dyn.
void SetThermalMode(InstanceBlock &b);

// New time point detection; saves VBE, VCE and TEMPJNCT of the last evaluate.
void TrackTimePoint(InstanceBlock &b, double time);

// Residuals of the family's rows to zero.
void ClearResiduals(const Stamp &st, Family family);

// Temperatures, heat flows and electrical power; returns the temperature (K)
// at which the radiation law is linearised.
double UpdateThermalState(InstanceBlock &b, const Stamp &st);

// Switching detection and energy at the first evaluate of a time point.
void AccountEnergy(InstanceBlock &b);

// Junction rows, transport currents, diode, terminal outputs, base resistance.
void StampElectrical(InstanceBlock &b, const Stamp &st, const TemperatureScale &ts);

// Breakdown conditions on the saved values, and the two bypass paths.
void LatchFaults(InstanceBlock &b, const Stamp &st);

// Conductances and radiation row of the thermal network.
void StampThermal(const InstanceBlock &b, const Stamp &st, double T_lin);

// Heat capacities of the thermal network (transient only).
void StampHeatStorage(const InstanceBlock &b, const Stamp &st);

// Capacitance outputs; in the transient family also the charge rows.
void StampCapacitances(InstanceBlock &b, const Stamp &st, const TemperatureScale &ts,
                       Family family);

} // namespace bjt
