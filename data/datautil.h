#pragma once
// Small helpers shared by the whole data layer.
