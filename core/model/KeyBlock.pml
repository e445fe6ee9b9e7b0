// SPDX-License-Identifier: MIT
// A Spin model of the maps' key blocks (core/src/VarMap.cpp): two listers that each call
// keys() twice, copying the block the map keeps while the order version is the block's and
// otherwise walking, then leaving a block of what they walked; a writer that changes the order
// twice and hands the map's block on to the listers, which retire what writers handed on and
// free, at once, what no lister's slot names. The code's comments name the steps ("model:
// block <step>").
//
// Every access the code makes here is seq_cst, but for the lister's first look at the version
// before it makes a block: a relaxed load, modelled as seeing either the last version this
// thread saw or the newest. So the model is sequentially consistent, each statement one access.
// A walk is abstract: unraced, it gives the keys of the version it began and ended at.
//
// Checked: no block is read or freed once freed; a keys() gives the keys of a version the map
// had during the call; when everything is done, a block the map still keeps is of its current
// version, and every block made is freed, the map's, or waiting in a list.
//
// Not modelled here: what Hazard.pml models (the other items, store buffers, the reserve,
// fork), the snapshots of starved listers, the tables and entries a walk reads.
//
// Faults, each of which must fail: NO_TAG_CHECK copies the map's block whatever its version,
// NO_POSTCHECK leaves a block without looking at the version again, NO_RECHECK takes the
// block without reading the map's pointer again.

#define LISTERS 2
#define CALLS 2             // keys() per lister
#define CHANGES 2           // order changes by the writer
#define NB 6                // blocks 1-5; 0 none

byte version;               // map.order_version
byte map_block;             // map.key_block
byte tag[NB];               // the version a block is tagged with
byte content[NB];           // the version whose keys it holds
byte made;                  // a bit a block
bit freed[NB];
byte slot[LISTERS];         // each lister's table slot
byte handed;                // blocks_let_go, a bit a block
byte retired[LISTERS];      // each lister's retire list, a bit a block
byte next_block = 1;
byte done;

// model: block scan. hazard::retire of a block scans at once: the slots, one load each, then
// frees what none named.
inline scan() {
  named = 1 << slot[0];
  named = named | (1 << slot[1]);
  d_step {
    i = 1;
    do
    :: i < NB ->
       if
       :: (retired[me] & (1 << i)) && !(named & (1 << i)) ->
          assert(!freed[i]);
          freed[i] = 1;
          retired[me] = retired[me] & ~(1 << i);
          printf("thread %d: free block %d\n", me, i)
       :: else -> skip
       fi;
       i++
    :: else -> break
    od;
    i = 0;
    named = 0
  }
}

proctype Lister(byte me) {
  byte calls, lo, b, w1, w2, seen, i, named;
  bool ok;
  do
  :: calls < CALLS ->
     // model: block hand-back (retire_blocks_let_go)
     d_step { i = handed; handed = 0; printf("thread %d: take the blocks let go: %d\n", me, i) };
     if
     :: i != 0 -> retired[me] = retired[me] | i; scan()
     :: else -> skip
     fi;
     d_step { lo = version; printf("thread %d: keys() at version %d\n", me, lo) };
     // model: block copy (copy_key_block: publish, check)
     b = map_block;
     do
     :: d_step { slot[me] = b; printf("thread %d: publish block %d\n", me, b) };
#ifdef NO_RECHECK
        break
#else
        if
        :: map_block == b -> break
        :: else -> b = map_block
        fi
#endif
     od;
#ifdef NO_TAG_CHECK
     if
     :: b != 0 ->
#else
     if
     :: b != 0 && tag[b] == lo ->
#endif
        d_step {
          assert(!freed[b]);
          seen = content[b];
          printf("thread %d: copy block %d, the keys of version %d\n", me, b, seen)
        };
        assert(!freed[b]);  // the copy takes more than one step
        assert(seen % 2 == 0 && lo <= seen && seen <= version)
     :: else ->
        // read_in_order: walks until one is not raced
        do
        :: w1 = version;
           if
           :: w1 % 2 == 0 ->
              w2 = version;
              if
              :: w2 == w1 -> break
              :: else -> skip
              fi
           :: else -> skip
           fi
        od;
        printf("thread %d: walked version %d\n", me, w1);
        assert(lo <= w1 && w1 <= version);
        // model: block keep (keep_key_block)
        if
        :: lo % 2 == 0 ->
           if
           :: seen = w2
           :: seen = version
           fi;
           if
           :: seen == lo ->
              d_step {
                assert(next_block < NB);
                b = next_block;
                next_block++;
                made = made | (1 << b);
                tag[b] = lo;
                content[b] = w1
              };
              d_step {
                if
                :: map_block == 0 -> map_block = b; ok = 1
                :: else -> ok = 0
                fi;
                printf("thread %d: leave block %d of version %d: %d\n", me, b, lo, ok)
              };
              if
              :: !ok -> freed[b] = 1  // never seen by another thread
#ifdef NO_POSTCHECK
              :: ok -> skip
#else
              :: ok && version == lo -> skip
              :: ok && version != lo ->
                 d_step {
                   if
                   :: map_block == b -> map_block = 0; ok = 1
                   :: else -> ok = 0
                   fi;
                   printf("thread %d: take block %d back: %d\n", me, b, ok)
                 };
                 if
                 :: ok -> retired[me] = retired[me] | (1 << b); scan()
                 :: else -> skip
                 fi
#endif
              fi
           :: else -> skip
           fi
        :: else -> skip
        fi
     fi;
     b = 0;
     seen = 0;
     w1 = 0;
     w2 = 0;
     calls++
  :: else -> break
  od;
  done++
}

// A writer's order changes (OrderChange, then refresh_snapshot's look at the block).
proctype Writer() {
  byte changes, b;
  do
  :: changes < CHANGES ->
     version++;  // odd: the change begins (U3)
     d_step { version++; printf("thread 2: order changed, version %d\n", version) };
     // model: block let go (B1)
     if
     :: map_block != 0 ->
        d_step { b = map_block; map_block = 0; printf("thread 2: let block %d go\n", b) };
        if
        :: b != 0 -> handed = handed | (1 << b)
        :: else -> skip
        fi;
        b = 0
     :: else -> skip
     fi;
     changes++
  :: else -> break
  od;
  done++
}

// When everything is done: the map's block, if any, is of its version, and no block is lost.
active proctype Watch() {
  byte i;
  timeout ->
  d_step {
    assert(done == LISTERS + 1);
    assert(map_block == 0 || tag[map_block] == version);
    i = 1;
    do
    :: i < NB ->
       assert(!(made & (1 << i)) || freed[i] || map_block == i || (handed & (1 << i)) ||
              (retired[0] & (1 << i)) || (retired[1] & (1 << i)));
       i++
    :: else -> break
    od
  }
}

init {
  atomic {
    run Lister(0);
    run Lister(1);
    run Writer()
  }
}
