// Load times of one generated mesh of a million triangles from glTF (JSON with a "data:" buffer,
// and GLB), from OBJ and from the binary scene cache (run by hand, not a test). The files are
// made in memory; the times cover the loaders only, not the file reads.
//
// Build it in a release tree without sanitizers (it also compiles zstd's compressor, so that the
// cache it times is really compressed):
//     cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build/bench mesh_load_bench
//     build/bench/mesh_load_bench [runs, default 5]

#include "mesh/meshlib2_gltf_loader.h"
#include "mesh/meshlib2_obj_loader.h"
#include "mesh/meshlib2_scene_cache.h"
#include "mesh_test_fixtures.h"
#include "process_exit.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A wavy grid of 1000 x 500 quads: 1,000,000 triangles, 501,501 vertices with normals and
// texture coordinates.
constexpr int columns = 1000;
constexpr int rows = 500;

// Flat arrays in vertex order: three floats per vertex for positions and normals, two for texture
// coordinates, and three indices per triangle. The vertex count is (columns + 1) x (rows + 1) =
// 1001 x 501 = 501,501.
struct grid_t {
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> indices;
};

// Lays the vertices out row by row, so the vertex at column x of row y has index y * (columns + 1)
// + x. Row 1, column 0 is vertex 1001.
grid_t make_grid() {
    grid_t g;
    for (int y = 0; y <= rows; ++y) {
        for (int x = 0; x <= columns; ++x) {
            // fx and fy both run from 0 to 1, so the grid spans 100 units in x and 50 in z. Its
            // height is a product of a sine and a cosine, so it stays within -1..1.
            const float fx = static_cast<float>(x) / columns;
            const float fy = static_cast<float>(y) / rows;
            g.positions.insert(g.positions.end(),
                               {fx * 100.0f, std::sin(fx * 40.0f) * std::cos(fy * 30.0f), fy * 50.0f});
            g.normals.insert(g.normals.end(), {-std::cos(fx * 40.0f) * 0.4f, 1.0f, std::sin(fy * 30.0f) * 0.6f});
            g.texcoords.insert(g.texcoords.end(), {fx, fy});
        }
    }
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            // a is the quad's corner at (x, y), b its right neighbour, c the vertex one row
            // further on and d the one beside c. For x = 0, y = 0 that gives a = 0, b = 1, c =
            // 1001, d = 1002.
            const uint32_t a = static_cast<uint32_t>(y * (columns + 1) + x);
            const uint32_t b = a + 1;
            const uint32_t c = a + columns + 1;
            const uint32_t d = c + 1;
            // Two triangles per quad, here (0, 1001, 1) and (1, 1001, 1002) for the first quad:
            // 1000 x 500 x 2 = 1,000,000 triangles.
            g.indices.insert(g.indices.end(), {a, c, b, b, c, d});
        }
    }
    return g;
}

// Adds one accessor for each attribute and one for the indices, and refers to them by the numbers
// the document returns. Scene 0 gets a single node that points at mesh 0, the only mesh added
// here.
mesh_test::gltf_doc_t make_gltf(const grid_t& g) {
    mesh_test::gltf_doc_t doc;
    const int pos = doc.add_accessor(g.positions, "VEC3");
    const int nrm = doc.add_accessor(g.normals, "VEC3");
    const int uv = doc.add_accessor(g.texcoords, "VEC2");
    const int idx = doc.add_indices(g.indices);
    doc.add_mesh("grid",
                 {{{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}}, {"indices", idx}}});
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
    return doc;
}

// Positions, texture coordinates and normals have the same count and order, so one index can name
// all three in each "v/vt/vn" corner.
std::string make_obj(const grid_t& g) {
    std::string text = "o grid\n";
    auto out = std::back_inserter(text);
    for (size_t i = 0; i < g.positions.size(); i += 3) {
        fmt::format_to(out, "v {} {} {}\n", g.positions[i], g.positions[i + 1], g.positions[i + 2]);
    }
    for (size_t i = 0; i < g.texcoords.size(); i += 2)
        fmt::format_to(out, "vt {} {}\n", g.texcoords[i], g.texcoords[i + 1]);
    for (size_t i = 0; i < g.normals.size(); i += 3) {
        fmt::format_to(out, "vn {} {} {}\n", g.normals[i], g.normals[i + 1], g.normals[i + 2]);
    }
    for (size_t i = 0; i < g.indices.size(); i += 3) {
        // OBJ counts vertices from 1, so the zero-based grid index 0 is written as 1.
        const uint32_t a = g.indices[i] + 1, b = g.indices[i + 1] + 1, c = g.indices[i + 2] + 1;
        fmt::format_to(out, "f {0}/{0}/{0} {1}/{1}/{1} {2}/{2}/{2}\n", a, b, c);
    }
    return text;
}

// The cache holds the mesh exactly as the glTF loader built it, as the engine's tools save it.
std::vector<uint8_t> make_cache(const meshlib2::mesh_t& mesh) {
    // Copies every field of the loaded mesh into one cached scene mesh, packs the scene and
    // compresses it with zstd at level 3.
    serial::SceneT scene;
    auto cached = std::make_unique<serial::SceneMeshT>();
    cached->node = mesh_test::cache_node(mesh.name, 1, -1);
    cached->attributes = mesh.attributes;
    for (const auto& v : mesh.vertices) cached->vertices.emplace_back(v.position, v.normal, v.texcoord, v.color);
    cached->indices = mesh.indices;
    for (const auto& p : mesh.positions) cached->positions.emplace_back(p.x, p.y, p.z);
    for (const auto& n : mesh.normals) cached->normals.emplace_back(n.x, n.y, n.z);
    for (const auto& t : mesh.texcoords) cached->texcoords.emplace_back(t.x, t.y);
    scene.meshes.push_back(std::move(cached));
    const std::vector<uint8_t> content = mesh_test::pack_scene(scene);
    // ZSTD_compressBound gives the worst-case compressed size, so compression cannot run out of
    // room. The frame is cut down to the real size afterwards.
    std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
    const size_t size = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(size)) {
        std::fprintf(stderr, "compression failed: %s\n", ZSTD_getErrorName(size));
        std::exit(1);
    }
    frame.resize(size);
    return frame;
}

struct timing_t {
    double best;
    double median;
};

// Only the load call falls between the two clock reads. The returned scene is destroyed after the
// end time is taken, so its teardown is not timed. A single failed load ends the whole process.
timing_t time_runs(int runs, const std::function<meshlib2::scene_result_t()>& load) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto scene = load();
        const auto end = std::chrono::steady_clock::now();
        if (!scene) {
            std::fprintf(stderr, "load failed: %s\n", scene.error().c_str());
            std::exit(1);
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // After sorting, best is the shortest run and median is the element at size / 2. For 5 runs
    // that is index 2; for 4 runs it is index 2, the upper of the two middle values. runs must be
    // at least 1, which run_bench ensures.
    return {seconds.front(), seconds[seconds.size() / 2]};
}

// Compares every data field of the two meshes except the name.
bool same_mesh(const meshlib2::mesh_t& a, const meshlib2::mesh_t& b) {
    return a.vertices == b.vertices && a.indices == b.indices && a.positions == b.positions && a.normals == b.normals &&
           a.texcoords == b.texcoords && a.attributes == b.attributes;
}

int run_bench(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and std::max raises it to 1, so at least one run
    // is always timed.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const grid_t grid = make_grid();
    const mesh_test::gltf_doc_t doc = make_gltf(grid);
    const std::string gltf = doc.to_gltf();
    const std::string glb = doc.to_glb();
    const std::string obj = make_obj(grid);

    meshlib2::scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/bench/grid.gltf");
    // The reference mesh comes from the GLB text. The same cfg, with its .gltf path, is passed to
    // every loader.
    auto reference = meshlib2::load_gltf(cfg, glb);
    if (!reference) {
        std::fprintf(stderr, "%s\n", reference.error().c_str());
        return 1;
    }
    const meshlib2::mesh_t& mesh = *(*reference)->meshes.at(0);
    // The cache is built from this mesh and checked against it before any timing, so the cache row
    // loads the same data as the glTF rows.
    const std::vector<uint8_t> cache = make_cache(mesh);
    auto cached = meshlib2::load_scene_cache(cfg, cache);
    if (!cached || !same_mesh(mesh, *(*cached)->meshes.at(0))) {
        std::fprintf(stderr, "the cache does not hold the glTF mesh\n");
        return 1;
    }

    std::printf("mesh: %zu triangles, %zu vertices; %d runs each, best / median\n", mesh.indices.size() / 3,
                mesh.vertices.size(), runs);
    struct row_t {
        const char* name;
        size_t bytes;
        std::function<meshlib2::scene_result_t()> load;
    };
    // The lambdas capture the texts and cfg by reference, and all of them outlive the timing loop.
    // The cache row has to stay last, because the ratios below read it from bests.back().
    const row_t rows_to_time[] = {
        {"glTF (.gltf, data: URI)", gltf.size(), [&] { return meshlib2::load_gltf(cfg, gltf); }},
        {"GLB", glb.size(), [&] { return meshlib2::load_gltf(cfg, glb); }},
        {"OBJ", obj.size(), [&] { return meshlib2::load_obj(cfg, obj); }},
        {"binary scene cache", cache.size(), [&] { return meshlib2::load_scene_cache(cfg, cache); }},
    };
    std::vector<std::pair<const char*, double>> bests;
    for (const auto& row : rows_to_time) {
        const timing_t t = time_runs(runs, row.load);
        // Sizes are printed in millions of bytes and times in milliseconds.
        std::printf("  %-26s %8.1f MB  %8.1f ms / %8.1f ms\n", row.name, static_cast<double>(row.bytes) / 1e6,
                    t.best * 1e3, t.median * 1e3);
        bests.emplace_back(row.name, t.best);
    }
    const double cache_best = bests.back().second;  // the cache is timed last
    for (size_t i = 0; i + 1 < bests.size(); ++i) {
        // The ratio of each earlier row's best time to the cache's. For example, GLB at 0.5 s
        // against a cache at 0.05 s prints "10.0x".
        std::printf("  the cache loads %.1fx as fast as %s\n", bests[i].second / cache_best, bests[i].first);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
