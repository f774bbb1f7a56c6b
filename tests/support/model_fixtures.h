/* Stand-ins for the published models: the small ONNX models of
 * tests/data/onnx put into the model store's cache folder under the names
 * of the real catalogue's rows, for tests of the modules that run models
 * through the real ONNX Runtime. */
#ifndef VELT_MODEL_FIXTURES_H
#define VELT_MODEL_FIXTURES_H

#include <string>
#include <utility>
#include <vector>

/* Makes a catalogue of stand-ins for published models: each (id,
 * fixture) pair keeps the real row's id, title and kind, and the fixture
 * of tests/data/onnx is copied into the cache folder "models" under the
 * real row's file name, with its own size and digest and no data file or
 * archive. In force until _model_store_set_catalogue(NULL, 0). Needs
 * Allegro initialised (the cache folder). */
void use_fixture_models(const std::vector<std::pair<std::string, std::string>> &models);

#endif
