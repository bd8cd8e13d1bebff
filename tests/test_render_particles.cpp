// Particle systems: the pool, the slot rule, velocity spread, colour and
// size over life, the camera-facing basis and its degenerate case, and the
// batched draw against the one-strip-per-particle immediate-mode form.
#include "render_scenes.h"
#include "support.h"
#include "vexel_fixture.h"

// The particle step is tested through its job record against the reference draw.
#include "vexel/vxl_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace rs = render_scenes;

namespace {

// The tests drive vxl_particles_run on small scenes and read the outcome from three places: the
// records in scene.particles, the counters of vxl_engine(), and the job record from
// vxl_particles_state(). A test first calls emitters(), which builds the scene and the pool and
// renders once to place the camera, and then switches objects on through emitter(). A run spawns,
// draws and then ages, so powers read afterwards are one loss lower than those drawn. Tests that
// loop over cases discard the scene at the end of a pass, because the next pass builds it anew.
constexpr int W = 256, H = 192;

class Particles : public ::testing::Test {
  protected:
    _VXL_SCENE scene{};

    void SetUp() override {
        test_start_gl(W, H);
        vxl_engine_reset();
        // Velocity spread draws from this generator, so the reset makes the spawned velocities the
        // same however many tests ran before.
        sys_random_reset();
        gl.Viewport(0, 0, W, H);
        gl.Disable(GL_STENCIL_TEST);
    }
    void TearDown() override { vxl_discard_scene(scene); }

    // `objects` objects without faces, a camera at (0, -10, 3), a pool.
    void emitters(int objects, int32_t pool = PARTICLE_POOL_SIZE) {
        // The render has to come before the first run, because the particle step works from the
        // camera stored in the engine and stops when that camera looks along world Y.
        rs::begin(scene, 1, objects, {0, -10, 3}, {0, 0, 0});
        vxl_prepare_scene(scene);
        vxl_particles_alloc(scene, pool);
        vxl_render_scene(scene, 0); // sets the camera the particles face
    }
    // Returns the emitter so that a test can add colour, texture or spread in the same statement.
    // With the defaults a particle is born with power 10, reads 9 after its first run and is drawn
    // by ten runs in total.
    _VXL_PARTICLEDATA& emitter(int i, int32_t count, float power = 10, float delta = 1) {
        _VXL_PARTICLEDATA& p = scene.objects[i].particle;
        p.particleenabled = 1;
        p.newparticle = count;
        p.power = power;
        p.deltapower = delta;
        p.size = 0.5f;
        p.color = {1, 1, 1};
        return p;
    }
    // The indices come out in ascending order, so tests can compare the result with a literal list
    // of slots.
    std::vector<int32_t> live() const {
        std::vector<int32_t> r;
        for (int32_t k = 0; k < scene.particle_capacity; ++k)
            if (!scene.particles[k].free) r.push_back(k);
        return r;
    }
    // Every record alive, owned by object 0, with a long life.
    void fill_pool() {
        for (int32_t k = 0; k < scene.particle_capacity; ++k) {
            _VXL_PARTICLE& p = scene.particles[k];
            // Assigning a fresh record drops whatever an earlier pass left in it. The huge power
            // keeps ageing from freeing a record during a run, so the only free records are those
            // a test frees itself.
            p = _VXL_PARTICLE{};
            p.power = 1e6f;
            p.owner = 0;
        }
    }
};

TEST_F(Particles, PoolStartsFreeAndRefusesImpossibleSizes) {
    emitters(1, 40);
    EXPECT_EQ(scene.particle_capacity, 40);
    EXPECT_EQ(live().size(), 0u);
    // The two sizes lie just outside either end of the range. Refusal ends the program, which the
    // test sees as a TestExit exception, so ADD_FAILURE is reached only if the call returns. The
    // pointer must still be null afterwards.
    for (const int32_t capacity : {VXL_MAX_ELEMENTS + 1, -1}) {
        _VXL_SCENE other{};
        other.name.set("other");
        LogCapture log;
        try {
            vxl_particles_alloc(other, capacity);
            ADD_FAILURE() << "capacity " << capacity << " did not end the program";
        } catch (const TestExit& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_NE(log.text().find("particle"), std::string::npos);
        EXPECT_EQ(other.particles, nullptr);
    }
    vxl_particles_free(scene);
    EXPECT_EQ(scene.particles, nullptr);
    // The emitter is switched on after the pool is gone, so the run below has a reason to spawn
    // and must stop at the missing pool.
    emitter(0, 3);
    vxl_particles_run(scene, 0); // no pool: nothing happens
    EXPECT_EQ(vxl_engine().particles_drawn, 0);
}

TEST_F(Particles, SpawnsFillTheLowestFreeRecords) {
    emitters(1);
    emitter(0, 3);
    scene.objects[0].pivot = {1, 2, 3};
    vxl_particles_run(scene, 0);
    EXPECT_EQ(live(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(vxl_engine().particles_drawn, 3);
    EXPECT_EQ(scene.particles[2].owner, 0);
    EXPECT_FLOAT_EQ(scene.particles[2].power, 9.0f) << "drawn at birth, then aged";
    EXPECT_FLOAT_EQ(scene.particles[2].position.z, 3.0f) << "no velocity";

    // The next three spawns must go to record 1 and then to 3 and 4. Record 1 reads 9 again
    // because it was reborn, while record 0 has aged twice, from 10 to 8.
    scene.particles[1].free = 1; // freed since: the lowest free record again
    vxl_particles_run(scene, 0);
    EXPECT_EQ(live(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(scene.particles[1].power, 9.0f);
    EXPECT_FLOAT_EQ(scene.particles[0].power, 8.0f);
    // The counter adds up over runs because nothing resets it here: 3 sprites in the first run and
    // 5 in the second.
    EXPECT_EQ(vxl_engine().particles_drawn, 3 + 5);
}

TEST_F(Particles, SlotsAreTheOnesALinearScanFinds) {
    emitters(2);
    emitter(1, 60, 1e6f, 0);
    std::mt19937 random(7);
    // The shares go from a half-empty pool down to a full one. With 0.0 no record is freed, so the
    // expected list is just the last record.
    for (const double free_share : {0.5, 0.02, 0.003, 0.0}) {
        fill_pool();
        std::vector<int32_t> expected;
        for (int32_t k = 0; k < scene.particle_capacity; ++k)
            if (std::uniform_real_distribution<>(0, 1)(random) < free_share) {
                scene.particles[k].free = 1;
                // Records are freed beyond the sixtieth too, but the emitter asks for 60, so only
                // the first 60 free indices are expected to be taken.
                if (expected.size() < 60) expected.push_back(k);
            }
        // Spawns beyond the free records all land in the last record.
        if (expected.size() < 60 &&
            (expected.empty() || expected.back() != scene.particle_capacity - 1))
            expected.push_back(scene.particle_capacity - 1);
        vxl_particles_run(scene, 0);
        std::vector<int32_t> got;
        // Owner 1 marks the new particles, because fill_pool gave the old ones to object 0, which
        // emits nothing.
        for (int32_t k = 0; k < scene.particle_capacity; ++k)
            if (!scene.particles[k].free && scene.particles[k].owner == 1) got.push_back(k);
        EXPECT_EQ(got, expected) << "free share " << free_share;
    }
}

TEST_F(Particles, FullPoolRecyclesTheLastRecord) {
    emitters(3, 100);
    fill_pool();
    // All three spawns find no free record and land in record 99 one after the other: two red ones
    // from object 1, then the green one from object 2, which overwrites them.
    emitter(1, 2).color = {1, 0, 0};
    emitter(2, 1).color = {0, 1, 0};
    scene.objects[2].pivot = {4, 5, 6};
    vxl_particles_run(scene, 0);
    const _VXL_PARTICLE& last = scene.particles[99];
    EXPECT_EQ(last.owner, 2) << "only the last spawn survives";
    EXPECT_FLOAT_EQ(last.color.g, 1.0f);
    EXPECT_FLOAT_EQ(last.position.x, 4.0f);
    EXPECT_FLOAT_EQ(last.power, 9.0f);
    for (int32_t k = 0; k < 99; ++k)
        ASSERT_EQ(scene.particles[k].owner, 0) << k;
}

TEST_F(Particles, SpawnsOfOneCallAreBoundedByThePool) {
    // Spawns counted per call: as many as asked while the call's total
    // stays within the pool; past it, each emitter writes the last record
    // once more.
    const struct {
        const char* name;
        bool full_pool;
        std::vector<int32_t> counts; // newparticle of each emitter
        // With a pool of 100, counts of 60 and 41 give 60 + 40 that fit plus one more write to the
        // last record, 101. For huge, 5, huge the first emitter makes 100 + 1 and the other two
        // one each, 103. The type has 64 bits because the counts asked for can add up to more than
        // 32 bits hold.
        int64_t spawned;
        int32_t last_owner; // owner of the last record, -1: free
    } cases[] = {
        {"counts that fit", false, {30, 40}, 70, -1},
        {"fit exactly", false, {60, 40}, 100, 1},
        {"past the pool by one", false, {60, 41}, 101, 1},
        {"one huge emitter", false, {2147483647}, 101, 0},
        {"huge emitters around a small one", false, {2147483647, 5, 2147483647}, 103, 2},
        {"full pool, a count below its size", true, {60}, 60, 0},
        {"full pool, a huge count", true, {7, 2147483647}, 101, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.counts.size());
        emitters(n + 1, 100); // object n emits nothing
        // The old particles go to object n, which emits nothing, so the owner of the last record
        // tells whether an emitter has overwritten it.
        if (c.full_pool) {
            fill_pool();
            for (int32_t k = 0; k < scene.particle_capacity; ++k)
                scene.particles[k].owner = n;
        }
        for (int i = 0; i < n; ++i)
            emitter(i, c.counts[size_t(i)], 1e6f, 1.0f).deltavectorspread = {0.5f, 0.5f, 0.5f};
        vxl_particles_run(scene, 0);
        const vxl_particle_job& job = vxl_particles_state();
        EXPECT_EQ(job.spawned, c.spawned);
        const _VXL_PARTICLE& last = scene.particles[99];
        EXPECT_EQ(last.free ? -1 : last.owner, c.last_owner);
        const int64_t alive = int64_t(live().size());
        // The power of 1e6 lets nobody die in this run, so the live records are the spawns up to
        // the pool size, or all 100 when the pool began full. Repeated writes to the last record
        // add to the spawn count but not to the live or drawn ones.
        EXPECT_EQ(alive, std::min<int64_t>(c.full_pool ? 100 : c.spawned, 100));
        EXPECT_EQ(job.sprites, alive);
        vxl_discard_scene(scene);
    }
}

TEST_F(Particles, EmitterWithAMaterialOutsideTheListStillEmits) {
    // Three emitters from a file; the middle one names a material the scene
    // does not have: its mesh is not drawn, its particles are.
    vxl_fixture::Scene fs;
    vxl_fixture::fill_full(fs);
    for (int i = 0; i < 3; ++i) {
        fs.scene.objects[i].distance_mode = 0;
        // A life of 100 runs means that no particle dies in the single run below, so the live
        // records owned by object 1 equal its spawns.
        fs.scene.objects[i].particle.power = 100;
        fs.scene.objects[i].particle.deltapower = 1;
    }
    fs.scene.objects[1].material = 9;
    const std::string path = test_temp_folder("particles-damaged") + "/emitters.vxl";
    vxl_save_scene(fs.scene, path);
    LogCapture log;
    ASSERT_TRUE(vxl_load_scene(scene, path, nullptr));
    EXPECT_NE(log.text().find("[vxl] load: object obj1 (index 1) is damaged: material outside "
                              "the list; it is not drawn and casts no shadow\n"),
              std::string::npos)
        << log.text();
    // The scene comes from a file and not from emitters(), so the test allocates the pool and
    // renders once itself before it runs the particles.
    vxl_particles_alloc(scene, 100);
    vxl_engine().objects_drawn = 0;
    vxl_render_scene(scene, 0);
    EXPECT_EQ(vxl_engine().objects_drawn, 2) << "the other two meshes";
    vxl_particles_run(scene, 0);
    EXPECT_EQ(vxl_particles_state().spawned, 3 + 4 + 5);
    int owned = 0;
    for (int32_t k = 0; k < scene.particle_capacity; ++k)
        owned += !scene.particles[k].free && scene.particles[k].owner == 1;
    EXPECT_EQ(owned, 4) << "newparticle of the damaged emitter";
}

TEST_F(Particles, LifeEqualToItsLossIsDrawnOnce) {
    emitters(1);
    emitter(0, 4, 2.5f, 2.5f);
    vxl_particles_run(scene, 0);
    EXPECT_EQ(vxl_engine().particles_drawn, 4);
    EXPECT_TRUE(live().empty()) << "freed by the call that drew them";
    // With the emitter off, a second run could draw only leftovers. The counter staying at 4 shows
    // that there are none.
    scene.objects[0].particle.particleenabled = 0;
    vxl_particles_run(scene, 0);
    EXPECT_EQ(vxl_engine().particles_drawn, 4);
}

TEST_F(Particles, ColourAndSizeOverLife) {
    // Second call: remaining life 0.75 of 1.
    const float f = 0.75f;
    // The table gives one factor for colour and one for size. Bit 1 fades the colour with the
    // remaining life and bit 4 with the life used up; bits 2 and 8 do the same for size. Where
    // both bits of a pair are set, the life used up wins: 5 gives the colour 0.25 and not 0.75.
    const struct {
        uint8_t attrib;
        float colour, size;
    } cases[] = {{0, 1, 1},     {1, f, 1},     {2, 1, f},      {3, f, f},         {4, 1 - f, 1},
                 {5, 1 - f, 1}, {8, 1, 1 - f}, {10, 1, 1 - f}, {15, 1 - f, 1 - f}};
    for (const auto& c : cases) {
        emitters(1);
        _VXL_PARTICLEDATA& e = emitter(0, 1, 1.0f, 0.25f);
        e.colorattrib = c.attrib;
        e.color = {0.8f, 0.4f, 0.2f};
        e.size = 2;
        // The first run draws at power 1 and ages the particle to 0.75. The emitter is then
        // switched off, so that the second run draws this one sprite and no newborn beside it.
        vxl_particles_run(scene, 0);
        e.particleenabled = 0;
        vxl_particles_run(scene, 0);
        const vxl_particle_job& job = vxl_particles_state();
        ASSERT_EQ(job.sprites, 1);
        const vxl_sprite_vertex& v = job.vertices[0];
        const std::string what = "colorattrib " + std::to_string(c.attrib);
        EXPECT_FLOAT_EQ(v.r, 0.8f * c.colour) << what;
        EXPECT_FLOAT_EQ(v.b, 0.2f * c.colour) << what;
        const _VXL_VECTOR& p = scene.particles[0].position; // no velocity
        // The size is the distance from the particle's centre to a corner, not the length of a
        // side. With size 2 and attribute 8 the corner lies 2 * 0.25 = 0.5 away.
        EXPECT_NEAR(std::sqrt(rs::dot(rs::sub({v.x, v.y, v.z}, p), rs::sub({v.x, v.y, v.z}, p))),
                    2 * c.size, 1e-5)
            << what;
        vxl_discard_scene(scene);
    }

    // An emitter power of 0: the life fraction is 0.
    for (const uint8_t attrib : {1, 4}) {
        emitters(1);
        _VXL_PARTICLEDATA& e = emitter(0, 1, 0.0f, 1.0f);
        e.colorattrib = attrib;
        vxl_particles_run(scene, 0);
        ASSERT_EQ(vxl_particles_state().sprites, 1);
        // The emitter's colour is white, so the vertex shows the factor itself: 0 for remaining
        // life, and 1 - 0 = 1 for life used up. A division of 0 by 0 would give neither.
        EXPECT_FLOAT_EQ(vxl_particles_state().vertices[0].g, attrib == 1 ? 0.0f : 1.0f);
        EXPECT_TRUE(live().empty());
        vxl_discard_scene(scene);
    }
}

TEST_F(Particles, VelocitySpreadArithmetic) {
    const _VXL_VECTOR base{0.5f, -0.25f, 1.0f};
    // Repeats the engine's sum for one axis and must draw from the generator just as often as a
    // spawn does, which is not at all for an empty range. The sum runs in long double and is
    // rounded to float once, since the results are compared exactly. Range 625 with half 312 gives
    // offsets from -0.0312 to 0.0312.
    const auto expect = [&](float b, uint32_t range, double half) {
        const uint32_t r = range ? sys_random(range) : 0;
        return static_cast<float>((static_cast<long double>(r) - half) / 10000.0L + b);
    };
    const struct {
        float spread;
        uint32_t range; // nearest(s * 10000)
        double half;    // nearest(s * 5000), halves to even
    } cases[] = {
        {0.00004f, 0, 0},    // empty range: no randomness
        {0.0002f, 2, 1},     // offsets -0.0001 or 0
        {0.0625f, 625, 312}, // 312.5 goes to 312
        {0.00015f, 2, 1},    // just above 1.5 and 0.75
        {0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        emitters(1);
        emitter(0, 1).deltavector = base;
        scene.objects[0].particle.deltavectorspread = {c.spread, c.spread, c.spread};
        sys_random_reset();
        vxl_particles_run(scene, 0);
        const _VXL_VECTOR got = scene.particles[0].velocity;
        // Rewinds the generator so that the three calls below see the numbers the spawn saw. They
        // are separate statements because x, y and z must draw in this order.
        sys_random_reset();
        const float x = expect(base.x, c.range, c.half);
        const float y = expect(base.y, c.range, c.half);
        const float z = expect(base.z, c.range, c.half);
        const std::string what = "spread " + std::to_string(c.spread);
        EXPECT_EQ(got.x, x) << what;
        EXPECT_EQ(got.y, y) << what;
        EXPECT_EQ(got.z, z) << what;
        vxl_discard_scene(scene);
    }

    // 0.0002 gives exactly two values over many spawns.
    emitters(1);
    emitter(0, 400).deltavectorspread = {0.0002f, 0, 0};
    vxl_particles_run(scene, 0);
    std::vector<float> seen;
    for (int32_t k = 0; k < 400; ++k)
        seen.push_back(scene.particles[k].velocity.x);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // The draw is 0 or 1 and half is 1, so the offset is -0.0001 or 0. The 400 velocities must
    // shrink to these two values once sorted and made unique.
    EXPECT_EQ(seen, (std::vector<float>{float(-0.0001L), 0.0f}));
    vxl_discard_scene(scene);

    // A negative spread adds nothing and draws nothing from the generator.
    emitters(1);
    emitter(0, 1).deltavector = base;
    scene.objects[0].particle.deltavectorspread = {-0.3f, -0.0002f, -1e30f};
    sys_random_reset();
    vxl_particles_run(scene, 0);
    EXPECT_EQ(scene.particles[0].velocity.x, base.x);
    EXPECT_EQ(scene.particles[0].velocity.y, base.y);
    EXPECT_EQ(scene.particles[0].velocity.z, base.z);
    // If the spawn had drawn even one number, this value would be a later one of the sequence and
    // not the first after a reset.
    const uint32_t next = sys_random(1000000);
    sys_random_reset();
    EXPECT_EQ(next, sys_random(1000000));
}

TEST_F(Particles, CameraAlongWorldYStopsEverything) {
    emitters(1);
    emitter(0, 2);
    vxl_particles_run(scene, 0);
    const _VXL_PARTICLE before = scene.particles[0];
    for (const _VXL_VECTOR eye : {_VXL_VECTOR{0, 10, 0}, _VXL_VECTOR{0, -3, 0}}) {
        // The camera is overwritten after emitters() has rendered. With eye and target apart only
        // in y, no horizontal right vector can be derived, from above or from below.
        vxl_engine().camera_eye = eye;
        vxl_engine().camera_target = {0, 0, 0};
        vxl_engine().particles_drawn = 0;
        // Depth writes are switched off beforehand so that the check below shows the run turning
        // them on again even when it stops early.
        gl.DepthMask(GL_FALSE);
        vxl_particles_run(scene, 0);
        EXPECT_EQ(vxl_engine().particles_drawn, 0);
        EXPECT_EQ(live().size(), 2u) << "nothing spawned";
        EXPECT_EQ(scene.particles[0].power, before.power) << "nothing aged";
        GLboolean writes = 0;
        gl.GetBooleanv(GL_DEPTH_WRITEMASK, &writes);
        EXPECT_TRUE(writes);
    }
}

TEST_F(Particles, BasisFacesTheCamera) {
    // The last eye is only 0.001 away from the vertical through the target, which must still give
    // a valid basis.
    const _VXL_VECTOR eyes[] = {{0, -10, 3}, {3, -4, 5}, {-7, 2, -1}, {0.001f, 50, 0}};
    for (const _VXL_VECTOR& eye : eyes) {
        _VXL_VECTOR r, u;
        ASSERT_TRUE(vxl_particles_basis(eye, {0, 0, 0}, r, u));
        const _VXL_VECTOR d = eye;
        EXPECT_EQ(r.y, 0.0f);
        EXPECT_NEAR(rs::dot(r, r), 1, 1e-6);
        EXPECT_NEAR(rs::dot(u, u), 1, 1e-6);
        // Dividing by the length of d turns the product into a cosine, so one tolerance serves
        // eyes at any distance.
        EXPECT_NEAR(rs::dot(r, d) / std::sqrt(rs::dot(d, d)), 0, 1e-6);
        EXPECT_NEAR(rs::dot(u, d) / std::sqrt(rs::dot(d, d)), 0, 1e-6);
        EXPECT_NEAR(rs::dot(r, u), 0, 1e-6);
    }
    _VXL_VECTOR r, u;
    EXPECT_FALSE(vxl_particles_basis({1, 5, 2}, {1, -5, 2}, r, u));
}

TEST_F(Particles, BatchedDrawGivesTheImmediateModePixels) {
    emitters(2);
    const uint32_t soft = rs::make_sprite_texture();
    const uint32_t hard = rs::make_texture(
        2, 2, {255, 128, 0, 255, 0, 64, 255, 255, 32, 255, 32, 255, 200, 200, 200, 255});
    _VXL_PARTICLEDATA& a = emitter(0, 40, 30, 1);
    a.texture_id = int32_t(soft);
    a.deltavectorspread = {0.3f, 0.3f, 0.3f};
    a.color = {0.3f, 0.2f, 0.1f};
    a.colorattrib = 2;
    _VXL_PARTICLEDATA& b = emitter(1, 25, 5, 1); // dies young: A spawns into its records
    b.texture_id = int32_t(hard);
    b.deltavectorspread = {0.2f, 0.2f, 0.2f};
    b.color = {0.1f, 0.15f, 0.3f};
    b.colorattrib = 4;
    scene.objects[1].pivot = {1, 0, 1};
    for (int i = 0; i < 12; ++i)
        vxl_particles_run(scene, 0);

    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    vxl_render_scene(scene, 0);
    vxl_particles_run(scene, 0);
    // Both pictures come from the same job: the second is drawn from the stored sprites, because
    // another run would spawn and age particles. After thirteen runs emitter A alone has 13 * 40 =
    // 520 sprites alive.
    const std::vector<uint8_t> batched = test_read_pixels(0, 0, W, H);
    const vxl_particle_job& job = vxl_particles_state();
    EXPECT_GT(job.sprites, 400);
    EXPECT_EQ(job.batches.size(), 2u) << "one draw per texture";

    // The clear has to come before depth writes are switched off, as glClear leaves the depth
    // buffer alone while the mask is false.
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthMask(GL_FALSE);
    gl.Enable(GL_BLEND);
    // Blending adds each sprite to the picture, so the sum does not depend on the drawing order,
    // and grouping the sprites by texture must not change a pixel.
    gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Enable(GL_TEXTURE_2D);
    vxl_particles_draw_immediate(job);
    gl.DepthMask(GL_TRUE);
    const std::vector<uint8_t> immediate = test_read_pixels(0, 0, W, H);

    size_t lit = 0, differ = 0;
    for (size_t i = 0; i < batched.size(); i += 4) {
        lit += batched[i] + batched[i + 1] + batched[i + 2] > 0;
        differ += std::memcmp(&batched[i], &immediate[i], 4) != 0;
    }
    EXPECT_EQ(differ, 0u);
    // Two black pictures would be equal as well, so enough pixels have to be lit for the
    // comparison to mean something.
    EXPECT_GT(lit, 2000u);
}

TEST_F(Particles, OneEmitterIsOneDraw) {
    emitters(1);
    emitter(0, 50, 40, 1).texture_id = int32_t(rs::make_sprite_texture());
    for (int i = 0; i < 30; ++i)
        vxl_particles_run(scene, 0);
    // A life of 40 outlasts the 30 runs, so all 30 * 50 sprites are alive, and their shared
    // texture lets them go out as one batch.
    EXPECT_EQ(vxl_particles_state().sprites, 1500);
    EXPECT_EQ(vxl_particles_state().batches.size(), 1u);
}

} // namespace
