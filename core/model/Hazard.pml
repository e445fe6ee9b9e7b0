// SPDX-License-Identifier: MIT
// A Spin model of the maps' reclamation protocol (core/src/Hazard.hpp, Hazard.cpp,
// VarMap.cpp): one map with one key, two readers and two writers, every thread with a store
// buffer as x86 has (TSO). The code's comments name the steps below ("model: <step>").
// core/model/check runs it and its faulty variants.
//
// Memory. Each location is a byte of mem[]. A store the code does not make seq_cst waits in
// its thread's FIFO buffer, drained by the thread's Drain process at any moment; a load sees
// the thread's newest buffered store to its location, else memory; a seq_cst store or
// read-modify-write (xchg, lock cmpxchg) waits for an empty buffer and writes memory.
//
// Items. Tables 1-3 (one slot each, the key's), entries 4-7 (a value each), values 8-14;
// REM is the removed marker, 0 null. The map starts as table 1 -> entry 4 -> value 8. A value
// is retired when it leaves the map (its reference count is not modelled: the map's
// reference is taken to be the last, the case in which it goes soonest). freed[] never goes
// back to 0, so checking an item at the end of its use covers every earlier access.
//
// Steps are as fine as the code's shared accesses, but for these, which change no outcome:
// a thread's accesses to what only it writes at that moment (its own record; a map's table
// pointer and slot under the map's lock, where only the lock holder writes them; its own
// buffer) join the step next to them; a scan reads one record's three slots in one step (a
// table, an entry and a value each have a slot of their own, so each item's fate depends on
// one of the three loads).
//
// Not modelled: reference counts, the tags beside the table slots, growing a table (with one
// key only clear retires a table), keys()' walk of the order list, running out of records,
// thread exit and its orphans, allocation failure, memory reuse, the scan's limit (the model scans
// after every operation that retires: freeing sooner only makes a use after free easier to
// reach; the bound checked is that a scan keeps only what some slot names).
//
// Switches (spin -D...). The faults, each of which must fail: PUBLISH_RELEASE publishes with
// a release store instead of a seq_cst exchange, NO_RECHECK takes the pointer without reading
// its source again. The sizes: ONE_READER, ONE_WRITER, OPS (operations per writer), READS
// (reads per reader). Two coarser steps, which make two readers with two writers small enough
// to search: SNAPSHOT_SCAN reads every record of a scan in one step, DIRECT_RELEASE writes a
// lock's release and the reserve's clearing to memory at once (a later one only holds other
// threads back longer, or keeps an item longer).

#define NTHREADS 4          // readers 0-1, writers 2-3; thread i owns record i
#define RESERVE 4           // the reserve record
#define FORKER 2            // the writer that may fork
#define BUF 4               // store buffer entries per thread
#ifndef OPS
#define OPS 2               // operations per writer
#endif
#ifndef READS
#define READS 1             // reads per reader
#endif
#define KSLOTS 3
#define TABLE_SLOT 0
#define ENTRY_SLOT 1
#define VALUE_SLOT 2
#define REM 15
#define LIST (OPS * 3)      // room in a writer's retire list

// mem[] layout
#define MTABLE 0            // map.table
#define TSLOT(t) (t)        // table t's slot, t in 1-3
#define EVAL(e) (e)         // entry e's value, e in 4-7
#define HP(r, s) (8 + (r) * KSLOTS + (s))
#define HOLD(r) (23 + (r))  // the record's bit in holders (the reserve is always scanned)
#define MUTEX 27            // map.mutex
#define RMUTEX 28           // reserve_mutex
#define CLEAR_RESERVE 29    // a buffered entry that clears the reserve's three slots
#define NMEM 29

byte mem[NMEM];
byte bufa[NTHREADS * BUF];
byte bufv[NTHREADS * BUF];
byte bufn[NTHREADS];
bit freed[16];
byte first;                 // map.first: written under the map's mutex only
byte next_table = 2;
byte next_entry = 5;
byte next_value = 9;
bool forked;
bool fork_tried;            // one fork a run
bool child_done;
byte done;

// In a child of fork() only the forking thread runs: every other thread stops at its next
// step, its buffered stores lost.
#define LIVE (!forked || me == FORKER)

// The statements below go inside a d_step.

// v gets this thread's view of location a.
inline view(a, v) {
  v = mem[a];
  i = 0;
  do
  :: i < bufn[me] -> if :: bufa[me * BUF + i] == a -> v = bufv[me * BUF + i] :: else -> skip fi; i++
  :: else -> break
  od;
  i = 0
}

// A store the code makes release or relaxed.
inline buffer(a, v) {
  assert(bufn[me] < BUF);
  bufa[me * BUF + bufn[me]] = a;
  bufv[me * BUF + bufn[me]] = v;
  bufn[me]++
}

// A lock's release, or the reserve's clear.
#ifdef DIRECT_RELEASE
inline release(a) {
  if
  :: a == CLEAR_RESERVE -> mem[HP(RESERVE, 0)] = 0; mem[HP(RESERVE, 1)] = 0; mem[HP(RESERVE, 2)] = 0
  :: else -> mem[a] = 0
  fi
}
#else
inline release(a) {
  buffer(a, 0)
}
#endif

// The step of a plain load.
inline load(a, v) {
  d_step { LIVE; view(a, v) }
}

// model: publish, model: check. Reader::protect: the pointer in location a, published in
// slot s of record rec and read again until the two agree. held[s] is the item the thread
// uses through slot s: checked when the slot is published again and when the read ends.
// mine is the slot as this thread sees it (only this thread writes the slot meanwhile).
inline protect(rec, s, a, p) {
  d_step {
    LIVE;
    view(a, p);
    view(HP(rec, s), mine);
    printf("thread %d: load location %d: %d\n", me, a, p)
  };
  protect_loop(rec, s, a, p)
}

// protect() once p and mine are read.
inline protect_loop(rec, s, a, p) {
  do
  :: if
     :: mine != p ->
#ifdef PUBLISH_RELEASE
        d_step {
          LIVE && bufn[me] < BUF;
          assert(!freed[held[s]]);
          held[s] = 0;
          buffer(HP(rec, s), p);
          mine = 0;
          printf("thread %d: publish %d in slot %d of record %d (buffered)\n", me, p, s, rec)
        }
#else
        d_step {
          LIVE && bufn[me] == 0;
          assert(!freed[held[s]]);
          held[s] = 0;
          mem[HP(rec, s)] = p;
          mine = 0;
          printf("thread %d: publish %d in slot %d of record %d\n", me, p, s, rec)
        }
#endif
     :: else -> mine = 0
     fi;
#ifdef NO_RECHECK
     break
#else
     d_step {
       LIVE;
       view(a, again);
       if
       :: again != p -> p = again; again = 1; view(HP(rec, s), mine)
       :: else -> again = 0
       fi;
       printf("thread %d: check location %d: %d\n", me, a, p)
     };
     if
     :: again -> skip
     :: else -> break
     fi
#endif
  od
}

// model: use. The end of a read: every item it used is still there.
inline end_read() {
  printf("thread %d: use %d, %d, %d\n", me, held[0], held[1], held[2]);
  assert(!freed[held[0]] && !freed[held[1]] && !freed[held[2]]);
  held[0] = 0;
  held[1] = 0;
  held[2] = 0
}

// model: take. take_record, on the first read through the thread's own record: the holder
// bit is set (a seq_cst read-modify-write) before any slot is published.
inline take_own() {
  if
  :: !has_record -> d_step { LIVE && bufn[me] == 0; mem[HOLD(me)] = 1; has_record = 1 }
  :: else -> skip
  fi
}

// find_published: the entry of the key, published in the entry slot, or 0. The table's slot
// is read once for the check before publishing and for protect's first load.
inline find_published(rec, e) {
  do
  :: protect(rec, TABLE_SLOT, MTABLE, t);
     if
     :: t == 0 -> e = 0; break
     :: else -> skip
     fi;
     d_step {
       LIVE;
       held[TABLE_SLOT] = t;
       view(TSLOT(t), e);
       if
       :: e == 0 || e == REM -> e = 0; t = 0
       :: else -> view(HP(rec, ENTRY_SLOT), mine)
       fi;
       printf("thread %d: load location %d: %d\n", me, TSLOT(held[TABLE_SLOT]), e)
     };
     if
     :: t == 0 -> break
     :: else -> skip
     fi;
     protect_loop(rec, ENTRY_SLOT, TSLOT(t), e);
     load(MTABLE, c);  // model: check (the table is still the map's)
     if
     :: c != t -> c = 0
     :: else ->
        c = 0;
        if
        :: e == 0 || e == REM -> e = 0
        :: else -> held[ENTRY_SLOT] = e  // holds(): its hash and key
        fi;
        t = 0;
        break
     fi
  od
}

// VarMap::get, or a thread without a record of its own through the reserve (rec RESERVE):
// the value is published, then used (try_add_ref reads its count).
inline get(rec) {
  if
  :: rec == RESERVE ->  // model: reserve
     d_step {
       LIVE && bufn[me] == 0 && mem[RMUTEX] == 0;
       mem[RMUTEX] = 1;
       printf("thread %d: borrow the reserve\n", me)
     }
  :: else -> take_own()
  fi;
  find_published(rec, e);
  if
  :: e != 0 ->
     protect(rec, VALUE_SLOT, EVAL(e), v);
     held[VALUE_SLOT] = v
  :: else -> skip
  fi;
  d_step {
    LIVE;
    end_read();
    if
    :: rec == RESERVE ->  // give_back_reserve: the slots cleared by release stores, then unlocked
       release(CLEAR_RESERVE);
       release(RMUTEX)
    :: else -> skip
    fi;
    e = 0;
    v = 0
  }
}

// This thread's own slots into named.
inline scan_own() {
  view(HP(me, 0), p);
  named = 1 << p;
  view(HP(me, 1), p);
  named = named | (1 << p);
  view(HP(me, 2), p);
  named = named | (1 << p);
  p = 0
}

// One record's slots, if its holder bit is set, into named.
inline scan_record() {
  view(HOLD(r), h);
  if
  :: h || r == RESERVE ->
     view(HP(r, 0), p);
     named = named | (1 << p);
     view(HP(r, 1), p);
     named = named | (1 << p);
     view(HP(r, 2), p);
     named = named | (1 << p);
     scanned++
  :: else -> skip
  fi;
  h = 0;
  p = 0;
  r++
}

// Frees every item of the list that no slot named; what stays moves to the front.
// model: bound. What stays is what the slots read named: at most KSLOTS for each record read
// and the thread's own.
inline scan_free() {
  r = 0;
  s = 0;
  do
  :: r < size ->
     if
     :: named & (1 << list[r]) -> list[s] = list[r]; s++
     :: else ->
        assert(!freed[list[r]]);
        freed[list[r]] = 1;  // model: free
        printf("thread %d: free %d\n", me, list[r])
     fi;
     r++
  :: else -> break
  od;
  assert(s <= KSLOTS * (scanned + 1));
  size = s;
  do
  :: s < LIST -> list[s] = 0; s++
  :: else -> break
  od;
  r = 0;
  s = 0;
  scanned = 0;
  named = 0
}

// model: scan. The slots of the reserve and of every record whose holder bit is set, a
// record at a time; then every item of the list that no slot named is freed.
inline scan() {
#ifdef SNAPSHOT_SCAN
  d_step {
    LIVE;
    scan_own();
    r = 0;
    do
    :: r == me -> r++
    :: r <= RESERVE && r != me -> scan_record()
    :: r > RESERVE -> break
    od;
    scan_free()
  }
#else
  d_step {  // its own record: only this thread writes it
    LIVE;
    scan_own();
    r = 0
  };
  do
  :: r == me -> r++
  :: r <= RESERVE && r != me -> d_step { LIVE; scan_record() }
  :: r > RESERVE -> d_step { LIVE; scan_free() }; break
  od;
  skip  // (a jump may not land in a d_step)
#endif
}

// model: retire. Into the writer's own list (a local step).
inline retire(item) {
  assert(size < LIST);
  list[size] = item;
  size++
}

// The map's lock, with what the holder then reads of what only lock holders write.
inline lock_map() {
  d_step {
    LIVE && bufn[me] == 0 && mem[MUTEX] == 0;
    mem[MUTEX] = 1;
    t = mem[MTABLE];
    if
    :: t != 0 -> e = mem[TSLOT(t)]
    :: else -> e = 0
    fi
  }
}

// quarn_varmap_set: replace_value first, the locked path when the key is missing or was
// removed meanwhile (value null).
inline op_set() {
  d_step { v = next_value; next_value++ };
  take_own();
  find_published(me, e);
  old = 0;
  if
  :: e != 0 ->
     load(EVAL(e), old);
     do
     :: old == 0 -> break
     :: else ->
        d_step {  // model: replace (a compare-and-swap)
          LIVE && bufn[me] == 0;
          if
          :: mem[EVAL(e)] == old -> mem[EVAL(e)] = v; ok = 1
          :: else -> old = mem[EVAL(e)]
          fi;
          printf("thread %d: replace %d by %d in entry %d: %d\n", me, old, v, e, ok)
        };
        if
        :: ok -> break
        :: else -> skip
        fi
     od
  :: else -> skip
  fi;
  skip;
  d_step {
    LIVE;
    end_read();
    ok = 0;
    if
    :: old != 0 -> e = 0; retire(old)
    :: else -> skip
    fi
  };
  if
  :: old != 0 -> scan()
  :: else ->
     lock_map();
     if
     :: e != 0 && e != REM ->
        d_step {  // model: unlink (the old value, an exchange), then the unlock
          LIVE && bufn[me] == 0;
          assert(!freed[e]);
          old = mem[EVAL(e)];
          mem[EVAL(e)] = v;
          printf("thread %d: unlink %d from entry %d (locked, for %d)\n", me, old, e, v);
          release(MUTEX)
        }
     :: else ->
        if
        :: t == 0 ->  // make_room: a new table, stored seq_cst
           d_step {
             LIVE && bufn[me] == 0;
             t = next_table;
             next_table++;
             mem[MTABLE] = t;
             printf("thread %d: new table %d\n", me, t)
           }
        :: else -> skip
        fi;
        d_step {  // append: the entry's value written before place()'s release store publishes it
          LIVE;
          assert(!freed[t]);
          e = next_entry;
          next_entry++;
          mem[EVAL(e)] = v;
          first = e;
          buffer(TSLOT(t), e);
          printf("thread %d: append entry %d with %d to table %d (buffered)\n", me, e, v, t);
          release(MUTEX)
        }
     fi;
     d_step {
       t = 0;
       e = 0;
       if
       :: old != 0 -> retire(old)
       :: else -> skip
       fi
     };
     if
     :: old != 0 -> scan()
     :: else -> skip
     fi
  fi;
  d_step { old = 0; v = 0 }
}

// quarn_varmap_remove
inline op_remove() {
  lock_map();
  if
  :: e == 0 || e == REM -> d_step { LIVE; release(MUTEX); t = 0; e = 0 }
  :: else ->
     d_step {  // model: unlink (the entry: the removed marker)
       LIVE && bufn[me] == 0;
       assert(!freed[t]);
       mem[TSLOT(t)] = REM;
       printf("thread %d: unlink entry %d from table %d\n", me, e, t)
     };
     d_step {  // model: unlink (the value, an exchange), then the unlock
       LIVE && bufn[me] == 0;
       assert(!freed[e]);
       old = mem[EVAL(e)];
       mem[EVAL(e)] = 0;
       printf("thread %d: unlink %d from entry %d\n", me, old, e);
       assert(old != 0);  // drop_ref(dropped) needs a value
       first = 0;
       release(MUTEX);
       retire(old);
       retire(e)
     };
     scan();
     t = 0;
     e = 0;
     old = 0
  fi
}

// quarn_varmap_clear: the table out under the lock, each value out of its entry after it.
inline op_clear() {
  d_step {  // model: unlink (the table), then the unlock
    LIVE && bufn[me] == 0 && mem[MUTEX] == 0;
    mem[MUTEX] = 1;
    t = mem[MTABLE];
    mem[MTABLE] = 0;
    printf("thread %d: unlink table %d\n", me, t);
    e = first;
    first = 0;
    release(MUTEX)
  };
  if
  :: e != 0 ->
     d_step {  // model: unlink (the value; a replacement may land first)
       LIVE && bufn[me] == 0;
       assert(!freed[e]);
       old = mem[EVAL(e)];
       mem[EVAL(e)] = 0;
       printf("thread %d: unlink %d from entry %d\n", me, old, e);
       if
       :: old != 0 -> retire(old)
       :: else -> skip
       fi;
       retire(e)
     }
  :: else -> skip
  fi;
  d_step {
    if
    :: t != 0 -> retire(t)
    :: else -> skip
    fi
  };
  scan();
  t = 0;
  e = 0;
  old = 0
}

proctype Reader(byte me) {
  byte i, mine, again, t, c, e, v, n, rec;
  bool has_record;
  byte held[KSLOTS];
  do
  :: n < READS ->
     if
     :: rec = me
     :: rec = RESERVE  // as a thread that cannot have a record of its own
     fi;
     get(rec);
     d_step { rec = 0; n++ }
  :: else -> d_step { n = 0; done++ }; break
  od
}

// model: fork. The fork handler takes the reserve's lock; the child gives back the records
// of the threads it does not have (reset_in_child), unlocks, scans, and reads through the
// reserve and through its own record.
inline fork_here() {
  if
  :: !fork_tried ->
     fork_tried = 1;
     d_step { bufn[me] == 0 && mem[RMUTEX] == 0; mem[RMUTEX] = 1 };
     if
     :: d_step { release(RMUTEX) }  // the parent
     :: d_step {  // the child
          forked = 1;
          printf("thread %d: fork, in the child\n", me);
          r = 0;
          do
          :: r < NTHREADS ->
             if
             :: r != me ->
                mem[HP(r, 0)] = 0; mem[HP(r, 1)] = 0; mem[HP(r, 2)] = 0; mem[HOLD(r)] = 0
             :: else -> skip
             fi;
             r++
          :: else -> break
          od;
          r = 0;
          release(RMUTEX)
        };
        atomic {  // nothing else runs in the child but this thread's buffer
          scan();
          get(RESERVE);
          get(me);
          child_done = 1
        };
        goto finished
     fi
  :: true
  fi
}

proctype Writer(byte me) {
  byte i, mine, again, t, c, e, v, old, ok, size, r, s, h, p, n, scanned;
  bool has_record;
  byte held[KSLOTS];
  byte list[LIST];
  int named;
  do
  :: n < OPS ->
     if
     :: me == FORKER -> fork_here()
     :: else -> skip
     fi;
     if
     :: op_set()
     :: op_remove()
     :: op_clear()
     fi;
     n++
  :: else -> break
  od;
  if
  :: me == FORKER -> fork_here()
  :: else -> skip
  fi;
finished:
  skip;
  d_step { n = 0; done++ }
}

proctype Drain(byte me) {
  byte i;
end:
  do
  :: d_step {
       LIVE && bufn[me] > 0;
       if
       :: bufa[me * BUF] == CLEAR_RESERVE ->
          mem[HP(RESERVE, 0)] = 0; mem[HP(RESERVE, 1)] = 0; mem[HP(RESERVE, 2)] = 0
       :: else -> mem[bufa[me * BUF]] = bufv[me * BUF]
       fi;
       printf("thread %d: buffered store to location %d: %d reaches memory\n", me,
              bufa[me * BUF], bufv[me * BUF]);
       i = 1;
       do
       :: i < bufn[me] ->
          bufa[me * BUF + i - 1] = bufa[me * BUF + i];
          bufv[me * BUF + i - 1] = bufv[me * BUF + i];
          i++
       :: else -> break
       od;
       bufn[me]--;
       bufa[me * BUF + bufn[me]] = 0;
       bufv[me * BUF + bufn[me]] = 0;
       i = 0
     }
  od
}

// No thread blocked for good: when nothing can move, every thread has finished (in a child,
// the forking thread).
active proctype Watch() {
  timeout -> assert((!forked && done == NTHREADS) || (forked && child_done))
}

init {
  atomic {
    mem[MTABLE] = 1;
    mem[TSLOT(1)] = 4;
    mem[EVAL(4)] = 8;
    first = 4;
    run Reader(0);
    run Drain(0);
#ifdef ONE_READER
    done++;
#else
    run Reader(1);
    run Drain(1);
#endif
    run Writer(2);
    run Drain(2);
#ifdef ONE_WRITER
    done++
#else
    run Writer(3);
    run Drain(3)
#endif
  }
}
