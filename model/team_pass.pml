/* A model of the team pass (upgrade/upgrade_pass.cpp, upgrade/staged_file.cpp,
 * the POSIX sources of platform/), checked with SPIN by model/check.sh.
 *
 * What it holds: one folder with the names TEAM.DAT, TEAMV3.TMP and
 * TEAMV3.DAT; two runs of the team pass in it (the player pass is the same
 * code with other names); the application in one of three forms (it
 * rewrites TEAM.DAT in place, saves by moving a new file over it, or keeps
 * it open for writing); a kill of a run at any step; a power loss in every
 * state, over the folder changes made since the folder's last sync (any
 * prefix of them survives) and over file data written since the file's last
 * sync (lost in part or whole); the move by a link of the open file itself
 * (the plain road) or, where that cannot be had, by name: by no-replace
 * rename, by link and unlink, or by a last look and a plain rename (FAT);
 * the live mark on a run's temporary file; and the starting
 * folders that a crash leaves. Each system call of the pass is one atomic
 * step, in the code's order; each step of the plain road is marked with a
 * comment "call:" naming the system calls and what they work on, which
 * model/call_order.py compares with the order of the real program's calls.
 * It compares two more roads: "found" (the V3 file is there at the start)
 * and "abandon" (the sync of the temporary file fails); a step on them is
 * marked "call, found:", "call, abandon:" (on the plain road too),
 * "found:" or "abandon:" (on that road alone). The steps of other roads are
 * marked "road:" or "busy:".
 *
 * The end of the pass is modelled in two orders: by default the lease is
 * given up right after the writer check, before the temporary file is
 * synced, and the old name is looked at before the move, to see that it
 * still names the file read; with SYNC_BEFORE_WRITER_CHECK the sync comes
 * first and the lease lasts until the old file is closed. Both are checked.
 *
 * The invariants, and the switch (-D) that takes away each guard, with
 * which the check must fail with that invariant (model/check.sh). I1 is
 * watched by a monitor process, the others are assertions of the pass and
 * of init, and SPIN's invalid end states are looked for in every check.
 *   I1 no partial or mixed V3 file under its name, now or after a power
 *      loss: NO_SYNC (the temporary file is not synced); MOVE=BY_RENAME
 *      with LOCKS_REFUSED (a move by name where two runs see no lock of
 *      each other's: the other run's half-written file is moved in);
 *   I2 TEAM.DAT never changed by a run: NO_EXCL (the temporary file opened
 *      whether or not something is under its name);
 *   I3 no V3 file replaced: NO_MOVE_LOOK with MOVE=BY_FAT (no look before
 *      the move: the plain rename replaces the V3 file of a run that moved
 *      meanwhile);
 *   I4 no live run's temporary file taken, but in the instant between its
 *      create and its mark, which its run then sees: NO_MARK (no mark on
 *      the temporary file);
 *   I5 no success line for a file that is not whole and durable:
 *      IGNORE_SYNC_FAILURE (a failed sync of the temporary file taken for
 *      done);
 *   I6 no deadlock (SPIN's invalid end states): NO_WAIT_BOUND (the open of
 *      the old file waits for a writer for as long as it writes);
 *   I7 no leftover temporary file at the end without a failure line (or a
 *      kill): NO_FOUND_TIDY (a run that finds the V3 file leaves the
 *      leftover beside it);
 *   I8 no stale V3 file: after a success line it converts a content that
 *      TEAM.DAT's name held at some moment of that run: NO_LEASE with
 *      COARSE_TIMES (no lease, and a rewrite during the read that the
 *      stamp does not show), NO_CHANGE_LOOK with LEASE_REFUSED (no look at
 *      the old file after the read, where no lease can be had).
 * Every configuration must also reach the success line (model/check.sh
 * reads SPIN's list of unreached statements), so that a model in which
 * every run abandons cannot hold: SYNC_ALWAYS_FAILS (every sync fails)
 * shows that check failing.
 *
 * Guards that no invariant rests on, so that no switch takes them away:
 *   - the claim, now that the marks and the move by the open file are
 *     guards: NO_CLAIM (the claim always refused, the marks kept) holds,
 *     with two runs and every move, the moves by name too (the mark keeps
 *     the temporary name one live run's). A busy claim still ends a pass
 *     at once, with the line of the run it shows;
 *   - the look at the V3 name after the claim: the look before the move
 *     sees the V3 file of a run that moved meanwhile; it only spares a
 *     conversion that is not needed;
 *   - the no-replace rename (renameat2; the link), behind the look before
 *     the move: only the run whose file is under the temporary name moves
 *     it, and its mark keeps that name its own while it is live, so no run
 *     moves between its look and its move. Where marks are not seen
 *     (LOCKS_REFUSED) a move by name is not promised in any case;
 *   - the change look, where a lease is had: the lease shows every writer
 *     that opens the file from the open to the writer check, and a write
 *     after that cannot change what was read. It still tells of a save
 *     that moved a new version over the name, which no invariant forbids
 *     (the version read was the name's at the run's start).

 * Its limits:
 *   - one pass, one old file of two records (the header and one data
 *     record), each read and written in one step; a V3 file is whole when
 *     both records are in it, of one version of the old file;
 *   - the application saves once or rewrites once; at most one kill;
 *   - letter case is not modelled (the names are exact), nor owners, modes
 *     and ACLs: every file is the runner's, so the leftover rule is "not the
 *     old file under a second name";
 *   - a folder sync never fails (the program ignores a failure, as some
 *     systems cannot sync a folder); a file sync may fail;
 *   - the Windows build is not modelled;
 *   - where locks are refused (LOCKS_REFUSED: no claim and no mark, as also
 *     between a Linux and a Windows run on one share) two runs are modelled
 *     with the move by the open file; with a move by name one is: there the
 *     instant between the look at the temporary name and the move is open
 *     to the other run, as the man page says (I1-MOVE_BY_NAME shows it);
 *   - the held-file wait is a choice between going on and giving up; the
 *     lease is a flag that the application's open for writing clears; the
 *     change check compares a stamp that every write to the old file and
 *     every removal of one of its names changes, or, with COARSE_TIMES
 *     (FAT keeps 2 seconds), that a write may leave as it was;
 *   - where no lease can be had (LEASE_REFUSED: the runner is not the old
 *     file's owner, or NFS) one run is modelled, and the application starts
 *     its rewrite or save only once that run has opened TEAM.DAT: a rewrite
 *     in place already under way at the open is seen by nothing there (the
 *     model fails I1 with it), nor is a rewrite during the read where no
 *     lease can be had and times are coarse (I8);
 *   - a power loss is judged by the file under the V3 name (TEAM.DAT is
 *     never written, and is on disk before the runs); I1 is a predicate
 *     of the state alone, judged between steps (a step's atomic sequence
 *     is one system call).
 */

/* The names, as indices of name[]. */
#define OLD 0
#define TMP 1
#define V3 2
#define NONE 255

/* How the temporary file is moved into place: by a link of the open file
 * itself (the program's plain road), or, where that cannot be had, by name:
 * a no-replace rename, a link and unlink, or a last look and a plain rename
 * (FAT). */
#define BY_RENAME 0
#define BY_LINK 1
#define BY_FAT 2
#define BY_OWN 3
#ifndef MOVE
#define MOVE BY_OWN
#endif

/* The application's form. */
#define REWRITE 0
#define SAVE 1
#define KEEP_OPEN 2
#ifndef APP
#define APP SAVE
#endif

/* The runs in the folder. */
#ifndef RUNS
#define RUNS 2
#endif

/* What a run said. */
#define SAID_NOTHING 0
#define SAID_DONE 1
#define SAID_FOUND 2
#define SAID_FAILURE 3

#define INODES 7
#define RECORDS 2
#define CHANGES 8

typedef inode_t {
  bool used;
  bool old;             /* a version of TEAM.DAT */
  byte count;           /* records written */
  byte synced;          /* records durable */
  byte src[RECORDS];    /* of a V3 or temporary file: the version each record came from */
  byte ver[RECORDS];    /* of an old file: the version of each record */
  byte stamp;           /* of an old file: what fstat shows (times, links) */
  byte maker;           /* the run that created it, plus 1; 0 for none */
};

typedef change_t {      /* one folder change: up to two names set at once */
  byte n1; byte v1; byte n2; byte v2;
};

inode_t ino[INODES];
byte name[3];           /* the inode under each name, 0 for none */
byte durable[3];        /* as of the last sync of the folder */
change_t pending[CHANGES];
byte npending;
byte nextino = 1;

byte claim_holder;      /* the run holding the claim, plus 1; 0 for none */
byte mark[INODES];      /* the live run whose mark each inode holds, plus 1; 0 for none */
bool making[INODES];    /* created, and its run not yet at its mark */
bool writer_open;       /* the application has TEAM.DAT open for writing */
bool lease[RUNS];       /* a run's read lease is held and unbroken */
bool leased[RUNS];      /* a run took a lease */
bool alive[RUNS];
bool killed[RUNS];
byte said[RUNS];
bool kill_done;
byte running = RUNS;
bool started;           /* init has made the starting folder */
bool opened;            /* a run has opened TEAM.DAT */
byte cand;              /* bit i: inode i is under the V3 name after a prefix of pending */
short held;             /* bit CONTENT(v0, v1): TEAM.DAT has held records of versions v0, v1 */

/* A folder change made now, kept once the folder is synced. */
inline change(a, va, b, vb) {
  /* I3: a name that holds a V3 file is never given another file. */
  assert(a != V3 || name[V3] == 0 || name[V3] == va);
  name[a] = va;
  if :: b != NONE -> name[b] = vb :: else -> skip fi;
  assert(npending < CHANGES);
  pending[npending].n1 = a; pending[npending].v1 = va;
  pending[npending].n2 = b; pending[npending].v2 = vb;
  npending++;
  cand = cand | (1 << name[V3])
}

inline sync_folder() {
  durable[0] = name[0]; durable[1] = name[1]; durable[2] = name[2];
  npending = 0;
  cand = 1 << durable[V3]
}

/* A V3 file is whole: both records, of one version. */
#define whole_now(i) (ino[i].count == RECORDS && ino[i].src[0] == ino[i].src[1])
#define whole_durable(i) (ino[i].synced == RECORDS && ino[i].src[0] == ino[i].src[1])

/* I1, now and after a power loss now: the file under the V3 name is whole,
 * and so is, in what the disk keeps, each file that a prefix of the unsynced
 * folder changes leaves under it (cand: the inodes under the V3 name after
 * each such prefix). Checked in every state by the monitor. */
#define OK_DURABLE(i) (!(cand & (1 << i)) || ino[i].old || whole_durable(i))
#define POWER_OK (OK_DURABLE(1) && OK_DURABLE(2) && OK_DURABLE(3) && OK_DURABLE(4) && \
                  OK_DURABLE(5) && OK_DURABLE(6))
#define NOW_OK (name[V3] == 0 || ino[name[V3]].old || whole_now(name[V3]))

/* I1 is watched by a monitor process, so that the same search looks for
 * invalid end states (I6) too; WITHOUT_MONITOR leaves it out, for the
 * switches whose own invariant is an assertion of the pass. */
#ifndef WITHOUT_MONITOR
active proctype monitor() {
end:
  atomic { !(NOW_OK && POWER_OK) -> assert(NOW_OK && POWER_OK) }
}
#endif

/* I8: the contents TEAM.DAT's name has held since the runs started (all of
 * them start in one step of init, so at a run's success line these are the
 * contents its name held during that run), and the content a V3 or
 * temporary file converts. */
#define CONTENT(v0, v1) (1 << ((v0) * 3 + (v1)))
#define HOLD(i) held = held | CONTENT(ino[i].ver[0], ino[i].ver[1])
#define CONVERTS(i) CONTENT(ino[i].src[0], ino[i].src[1])

/* A write to the old file changes its stamp; with COARSE_TIMES (times kept
 * to 2 seconds, as FAT keeps them) it may leave it as it was. */
#ifdef COARSE_TIMES
#define WRITTEN(i) if :: ino[i].stamp++ :: skip fi
#else
#define WRITTEN(i) ino[i].stamp++
#endif

/* The application. */
active proctype application() {
  byte fresh;
  started;
#ifdef LEASE_REFUSED
  opened || running == 0;
#endif
#if APP == REWRITE
  /* Opens TEAM.DAT for writing (a lease is broken), writes both records of
   * version 2 one after the other, and closes it. */
  atomic { writer_open = 1; lease[0] = 0; lease[RUNS - 1] = 0 };
  atomic { ino[name[OLD]].ver[0] = 2; WRITTEN(name[OLD]); HOLD(name[OLD]) };
  atomic { ino[name[OLD]].ver[1] = 2; WRITTEN(name[OLD]); HOLD(name[OLD]) };
  writer_open = 0
#elif APP == SAVE
  /* Writes a new file of version 2, synced, and moves it over TEAM.DAT; the
   * file it replaces loses a link, which fstat shows. */
  atomic {
    fresh = nextino; nextino++;
    ino[fresh].used = 1; ino[fresh].old = 1; ino[fresh].count = RECORDS; ino[fresh].synced = RECORDS;
    ino[fresh].ver[0] = 2; ino[fresh].ver[1] = 2
  };
  atomic { ino[name[OLD]].stamp++; change(OLD, fresh, NONE, 0); HOLD(fresh) }
#else
  /* Has TEAM.DAT open for writing from before the runs start (init), and
   * closes it at some time, or never. */
  if :: writer_open = 0 :: skip fi
#endif
}

/* The killer: at most one kill, of a live run, at any step. */
active proctype killer() {
  started;
  if
  :: skip
  :: atomic { alive[0] -> killed[0] = 1; kill_done = 1 }
  :: atomic { RUNS > 1 && alive[RUNS - 1] -> killed[RUNS - 1] = 1; kill_done = 1 }
  fi
}

/* I4, where a run's file can be marked: the file a run removes or moves
 * is no other live run's, but in the instant between its create and its
 * mark (its run then sees it gone, and says that another run has the
 * name). Where locks are refused it is not promised. */
#ifdef LOCKS_REFUSED
#define I4(i) skip
#else
#define I4(i) assert(ino[i].maker == 0 || ino[i].maker == me + 1 || !alive[ino[i].maker - 1] || \
                     making[i])
#endif

/* remove_leftover (upgrade/staged_file.cpp): removes what stands under the
 * temporary name unless it is the old file (old_ino) under a second name,
 * or a live run's marked file. `freed` is 1 when the name is free, 0 when
 * it is not, 2 when a live run's file stands there. */
inline remove_leftover(old_ino, freed) {
  atomic {
    if
    :: name[TMP] == 0 -> freed = 1
    :: name[TMP] != 0 && mark[name[TMP]] != 0 -> freed = 2
    :: name[TMP] != 0 && mark[name[TMP]] == 0 && name[TMP] == old_ino -> freed = 0
    :: name[TMP] != 0 && mark[name[TMP]] == 0 && name[TMP] != old_ino ->
       I4(name[TMP]);
       change(TMP, 0, NONE, 0); freed = 1   /* the unlink of a leftover */
    fi
  }
}

/* The claim, taken without waiting; `got` is 1 claimed, 2 busy, 0 unclaimed.
 * With NO_CLAIM it is always refused, while the marks still work. */
inline claim(got) {
  atomic {
#if defined(LOCKS_REFUSED) || defined(NO_CLAIM)
    got = 0
#else
    if
    :: claim_holder == 0 -> claim_holder = me + 1; got = 1
    :: else -> got = 2
    fi
#endif
  }
}

inline end_claim() {
  atomic { if :: claim_holder == me + 1 -> claim_holder = 0 :: else -> skip fi }
}

proctype pass(byte me) {
  byte oldi;      /* the old file's inode, as opened */
  byte stamp0;    /* its stamp at open */
  byte t;         /* the temporary file's inode */
  byte got;
  bool freed;
  bool synced_ok;
  byte outcome;

  {
    /* call, found, abandon: list . */
    /* call, found, abandon: lstat TEAMV3.DAT */
    if
    :: name[V3] != 0 ->
       /* The found path: under the claim, a second name of the V3 file and
        * then a leftover beside it go. */
       claim(got);   /* found: claim . */
       if
       :: got != 2 || name[TMP] == 0 || mark[name[TMP]] == 0 ->
#ifndef NO_FOUND_TIDY
          /* found: lstat TEAMV3.TMP (and, where it is a second name of the V3 file, lstat TEAMV3.DAT, unlink TEAMV3.TMP) */
          atomic {
            if
            :: name[TMP] != 0 && name[TMP] == name[V3] && mark[name[TMP]] == 0 ->
               I4(name[TMP]);
               change(TMP, 0, NONE, 0)
            :: else -> skip
            fi
          };
          remove_leftover(name[OLD], freed);   /* found: lstat TEAMV3.TMP */
#endif
          skip
       :: else -> skip
       fi;
       end_claim();   /* found: unclaim . */
       said[me] = SAID_FOUND;
       goto finished
    :: else -> skip
    fi;

    /* call, abandon: open TEAM.DAT, lease TEAM.DAT, fstat TEAM.DAT */
    /* The lease, refused while a writer has the file open, shows that
     * writer; where no lease can be had (LEASE_REFUSED: the runner is not
     * the file's owner, or NFS), or none is asked for (NO_LEASE), no writer
     * is seen, and the pass goes on. */
    atomic {
      if
#if defined(NO_LEASE) || defined(LEASE_REFUSED)
      :: skip
#elif defined(NO_WAIT_BOUND)
      :: !writer_open -> skip
#else
      :: !writer_open -> skip
      :: writer_open -> said[me] = SAID_FAILURE   /* in use, after the wait */
#endif
      fi;
      if
      :: said[me] == SAID_NOTHING ->
         oldi = name[OLD]; stamp0 = ino[oldi].stamp; opened = 1;
#if !defined(NO_LEASE) && !defined(LEASE_REFUSED)
         lease[me] = 1; leased[me] = 1
#endif
      :: else -> skip
      fi
    };
    if :: said[me] != SAID_NOTHING -> goto finished :: else -> skip fi;

    claim(got);   /* call, abandon: claim . */
    /* A busy claim shows its run by the V3 file or by a marked temporary
     * file; one that shows neither is another program's lock, and the pass
     * goes on unclaimed. */
    if
    :: got == 2 ->
       atomic {   /* busy: lstat TEAMV3.DAT, lstat TEAMV3.TMP */
         if
         :: name[V3] != 0 -> outcome = SAID_FOUND
         :: name[V3] == 0 && name[TMP] != 0 && mark[name[TMP]] != 0 -> outcome = SAID_FAILURE
         :: else -> got = 0
         fi
       };
       if :: outcome != 0 -> goto closing :: else -> skip fi
    :: else -> skip
    fi;

    /* call, abandon: lstat TEAMV3.DAT (the look after the claim) */
    if
    :: name[V3] != 0 -> outcome = SAID_FOUND; goto closing
    :: else -> skip
    fi;

    /* begin_staged_file */
    remove_leftover(oldi, freed);   /* call, abandon: lstat TEAMV3.TMP */
#ifndef NO_EXCL
    if
    :: freed != 1 -> outcome = SAID_FAILURE; goto closing   /* can't create, or another run's */
    :: else -> skip
    fi;
#endif
    atomic {   /* call, abandon: create TEAMV3.TMP */
      if
      :: name[TMP] == 0 ->
         t = nextino; nextino++;
         ino[t].used = 1; ino[t].maker = me + 1; making[t] = 1;
         change(TMP, t, NONE, 0)
#ifdef NO_EXCL
      :: name[TMP] != 0 -> t = name[TMP]; ino[t].count = 0; ino[t].synced = 0;
         assert(!ino[t].old)                                                   /* I2 */
#else
      :: name[TMP] != 0 -> t = 0
#endif
      fi
    };
    if
    :: t == 0 -> outcome = SAID_FAILURE; goto closing
    :: else -> skip
    fi;
    atomic {   /* call, abandon: mark TEAMV3.TMP */
#if !defined(NO_MARK) && !defined(LOCKS_REFUSED)
      mark[t] = me + 1;
#endif
      making[t] = 0
    };
    /* call, abandon: lstat TEAMV3.TMP, fstat TEAMV3.TMP (the name is still this file's) */
    if
    :: name[TMP] != t -> atomic { mark[t] = 0; outcome = SAID_FAILURE }; goto closing   /* another run's */
    :: else -> skip
    fi;

    /* The records: each read from the old file and written, one step each. */
    atomic {   /* call, abandon: records */
      assert(!ino[t].old);                                                     /* I2 */
      ino[t].src[0] = ino[oldi].ver[0]; ino[t].count = 1
    };
    atomic {   /* call, abandon: records */
      ino[t].src[1] = ino[oldi].ver[1]; ino[t].count = 2
    };

#ifndef SYNC_BEFORE_WRITER_CHECK
    /* The writer check; the lease is given up right after it. */
    atomic {   /* call, abandon: lease-check TEAM.DAT, unlease TEAM.DAT */
      if
      :: leased[me] && !lease[me] -> outcome = SAID_FAILURE   /* in use */
      :: else -> skip
      fi;
      lease[me] = 0
    };
    if :: outcome != 0 -> goto abandon :: else -> skip fi;
#endif
    /* The seal: the old file's owner, mode and ACL given to the temporary
     * file (not modelled: every file is the runner's), then its sync; a
     * failure of either abandons the file, as "Can't write". With
     * SYNC_ALWAYS_FAILS every sync fails. */
    atomic {   /* call, abandon: owner-mode TEAMV3.TMP, fsync TEAMV3.TMP */
      if
#ifndef SYNC_ALWAYS_FAILS
      :: ino[t].synced = ino[t].count; synced_ok = 1
#endif
      :: synced_ok = 0
      fi
    };
#ifdef NO_SYNC
    ino[t].synced = 0; synced_ok = 1;
#endif
#ifdef IGNORE_SYNC_FAILURE
    synced_ok = 1;
#endif
    if
    :: !synced_ok -> outcome = SAID_FAILURE; goto abandon   /* can't write */
    :: else -> skip
    fi;

#ifdef SYNC_BEFORE_WRITER_CHECK
    /* The writer check, after the sync; the lease lasts until the close. */
    atomic {   /* call: lease-check TEAM.DAT */
      if
      :: leased[me] && !lease[me] -> outcome = SAID_FAILURE   /* in use */
      :: else -> skip
      fi
    };
    if :: outcome != 0 -> goto abandon :: else -> skip fi;
#endif
#ifndef NO_CHANGE_LOOK
    /* call: fstat TEAM.DAT (the open file, as at open) */
    if
    :: ino[oldi].stamp != stamp0 -> outcome = SAID_FAILURE; goto abandon   /* changed */
    :: else -> skip
    fi;
#endif

#ifndef SYNC_BEFORE_WRITER_CHECK
    /* call: stat TEAM.DAT, fstat TEAM.DAT (the old name still names the file read) */
    if
    :: name[OLD] != oldi -> outcome = SAID_FAILURE; goto abandon   /* changed */
    :: else -> skip
    fi;
#endif

#ifndef NO_MOVE_LOOK
    /* call: list . (the look before the move; the V3 name in any case) */
    if
    :: name[V3] != 0 -> outcome = SAID_FOUND; goto abandon
    :: else -> skip
    fi;
#endif

    /* commit_staged_file */
#if MOVE == BY_OWN
    atomic {   /* call: link-own TEAMV3.TMP */
      if
      :: name[OLD] != t && name[TMP] != t && name[V3] != t ->
         outcome = SAID_FAILURE   /* taken: no name leads to the file any more */
      :: else ->
         if
         :: name[V3] == 0 -> change(V3, t, NONE, 0); outcome = SAID_DONE
         :: else -> outcome = SAID_FOUND
         fi
      fi
    };
    if
    :: outcome == SAID_FAILURE -> atomic { mark[t] = 0 }; goto closing   /* nothing removed */
    :: outcome == SAID_DONE ->
       atomic {   /* call: lstat TEAMV3.TMP, fstat TEAMV3.TMP, unlink TEAMV3.TMP */
         if :: name[TMP] == t -> change(TMP, 0, NONE, 0) :: else -> skip fi
       }
    :: else -> skip
    fi;
#else
    /* road: lstat TEAMV3.TMP, fstat TEAMV3.TMP (name_taken_over) */
    if
    :: name[TMP] != t -> atomic { mark[t] = 0; outcome = SAID_FAILURE }; goto closing   /* taken */
    :: else -> skip
    fi;
#endif

#if MOVE == BY_RENAME
    atomic {   /* road: renameat2 TEAMV3.TMP */
      if
      :: name[V3] == 0 ->
         I4(name[TMP]);
         change(V3, name[TMP], TMP, 0); outcome = SAID_DONE
      :: else -> outcome = SAID_FOUND
      fi
    };
#elif MOVE == BY_LINK
    atomic {   /* road: link TEAMV3.TMP */
      if
      :: name[V3] == 0 ->
         I4(name[TMP]);
         change(V3, name[TMP], NONE, 0); outcome = SAID_DONE
      :: else -> outcome = SAID_FOUND
      fi
    };
    if
    :: outcome == SAID_DONE ->
       atomic {   /* road: unlink TEAMV3.TMP */
         if :: name[TMP] != 0 -> change(TMP, 0, NONE, 0) :: else -> skip fi
       }
    :: else -> skip
    fi;
#elif MOVE != BY_OWN
    /* FAT: a last look and a plain rename. */
#ifndef NO_MOVE_LOOK
    if   /* road: lstat TEAMV3.DAT (the last look) */
    :: name[V3] != 0 -> outcome = SAID_FOUND
    :: else -> skip
    fi;
#endif
    if
    :: outcome == 0 ->
       atomic {   /* road: rename TEAMV3.TMP */
         I4(name[TMP]);
         change(V3, name[TMP], TMP, 0); outcome = SAID_DONE
       }
    :: else -> skip
    fi;
#endif
    atomic { mark[t] = 0 };   /* call: close TEAMV3.TMP */
    if
    :: outcome != SAID_DONE ->
       atomic {   /* road: unlink TEAMV3.TMP (not moved; only while it is this file) */
         if :: name[TMP] == t -> change(TMP, 0, NONE, 0) :: else -> skip fi
       };
       goto closing
    :: else -> skip
    fi;
    atomic { sync_folder() };   /* call: fsync . */
    /* The success line, which model/check.sh finds by the next statement and
     * must see reached. I8: the file converts a content that TEAM.DAT's name
     * held during this run. */
    assert((held & CONVERTS(t)) != 0);
    /* I5: the success line only for a whole, durable file. */
    assert(name[V3] == t && whole_now(t) && whole_durable(t) && durable[V3] == t);
    goto closing;

abandon:
    /* abandon: lstat TEAMV3.TMP, fstat TEAMV3.TMP, close TEAMV3.TMP, unlink TEAMV3.TMP (abandon_staged_file) */
    atomic {
      mark[t] = 0;
      if :: name[TMP] == t -> change(TMP, 0, NONE, 0) :: else -> skip fi
    };

closing:
    /* A V3 file that appeared meanwhile: the leftover beside it goes. */
    if
    :: outcome == SAID_FOUND ->
#ifndef NO_FOUND_TIDY
       remove_leftover(oldi, freed);
#endif
       skip
    :: else -> skip
    fi;
    atomic { lease[me] = 0 };   /* call, abandon: close TEAM.DAT */
    end_claim();   /* call, abandon: unclaim . */
    said[me] = outcome;

finished:
    atomic { alive[me] = 0; running-- }
  } unless {
    killed[me] && alive[me] ->
    atomic {
      alive[me] = 0; running--; lease[me] = 0;
      if :: claim_holder == me + 1 -> claim_holder = 0 :: else -> skip fi;
      if :: t != 0 && mark[t] == me + 1 -> mark[t] = 0 :: else -> skip fi
    }
  }
}

/* The starting folders a crash leaves: clean; a killed run's half-written
 * temporary file; a move by link cut short (the temporary name a second
 * name of the V3 file); the V3 file with a leftover beside it; the
 * temporary name a second name of TEAM.DAT. Then the runs. */
init {
  byte r;
  atomic {
    /* TEAM.DAT, version 1, durable */
    ino[1].used = 1; ino[1].old = 1; ino[1].count = RECORDS; ino[1].synced = RECORDS;
    ino[1].ver[0] = 1; ino[1].ver[1] = 1;
    name[OLD] = 1; nextino = 2;
    if
    :: skip                                           /* clean */
    :: ino[2].used = 1; ino[2].count = 1; ino[2].synced = 1; ino[2].src[0] = 1;
       name[TMP] = 2; nextino = 3                     /* a killed run's half-written file */
    :: ino[2].used = 1; ino[2].count = 2; ino[2].synced = 2; ino[2].src[0] = 1; ino[2].src[1] = 1;
       name[TMP] = 2; name[V3] = 2; nextino = 3       /* a move by link cut short */
    :: ino[2].used = 1; ino[2].count = 2; ino[2].synced = 2; ino[2].src[0] = 1; ino[2].src[1] = 1;
       ino[3].used = 1; ino[3].count = 1; ino[3].synced = 1; ino[3].src[0] = 1;
       name[V3] = 2; name[TMP] = 3; nextino = 4       /* the V3 file, a leftover beside it */
    :: name[TMP] = 1                                  /* TEAM.DAT under the temporary name too */
    fi;
    durable[0] = name[0]; durable[1] = name[1]; durable[2] = name[2];
    cand = 1 << durable[V3];
    HOLD(1);
#if APP == KEEP_OPEN
    writer_open = 1;
#endif
    started = 1;
    r = 0;
    do
    :: r < RUNS -> alive[r] = 1; run pass(r); r++
    :: else -> break
    od
  };
  /* I7: at the end, a leftover temporary file (not a second name of the V3
   * file, nor the old file) only where a run said why, or was killed. */
  running == 0 ->
  assert(name[TMP] == 0 || name[TMP] == name[V3] || ino[name[TMP]].old ||
         said[0] == SAID_FAILURE || (RUNS > 1 && said[RUNS - 1] == SAID_FAILURE) || kill_done)
}
