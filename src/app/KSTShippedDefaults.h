#pragma once

class KSTUserDefaults;

// The defaults Kestro ships, a property list built into this library as a Qt resource. Every program that reads
// them (the application, its tools, benchmarks and tests) registers them here rather than opening the resource by
// its path: the call is what makes the linker keep this library and its resource, shared or static, whatever else
// the program uses of it.
namespace KSTShippedDefaults {

// Adds the shipped defaults to the registered layer of `defaults`; false (with one warning logged) when the
// resource cannot be read, which a build that links this library never sees.
bool registerIn(KSTUserDefaults &defaults);

// True when every key of the shipped defaults has a value in `defaults`; false when one has none or the resource
// cannot be read. A program's start check asks it after its own registration, so that a lost call or resource
// fails there rather than in a setting read much later.
bool areRegisteredIn(const KSTUserDefaults &defaults);

} // namespace KSTShippedDefaults
