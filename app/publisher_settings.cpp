#include "app/publisher_settings.h"

#include "build_settings.h"

const char* PublisherSettings::ConfigServer() { return build_settings::kConfigServer; }

const char* PublisherSettings::DocumentScheme() { return build_settings::kConfigScheme; }

const char* PublisherSettings::SigningKey() { return build_settings::kConfigSigningKey; }

unsigned long long PublisherSettings::MinimumRelease() { return build_settings::kConfigMinRelease; }
